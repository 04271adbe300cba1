// The application's handler for exceptions that must not leave the callback
// they were raised in (a timer's handler, a record filter event, a step of
// the dataset machinery). The user-interface layer installs the application
// object's handler (its OnException, else its message box); without one the
// message goes to the standard error stream. The handler is a process
// setting: install it before other threads use it.
#pragma once

#include <exception>
#include <functional>

namespace vex {

class TObject;

using TApplicationExceptionHandler = std::function<void(TObject* Sender, const std::exception& E)>;

// Installs the handler (nullptr: back to the standard error stream) and
// answers the one it replaces.
TApplicationExceptionHandler SetApplicationExceptionHandler(TApplicationExceptionHandler handler);

// True while a handler is installed.
bool ApplicationExceptionHandlerInstalled() noexcept;

// Hands E to the installed handler. A silent abort (EAbort) is dropped when
// no handler is installed. Never throws: an exception from the handler
// itself goes to the standard error stream.
void ApplicationHandleException(TObject* Sender, const std::exception& E) noexcept;

}  // namespace vex
