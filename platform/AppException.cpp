/*
 * Holds one process-wide handler and routes exceptions to it, with the standard error stream as
 * fallback for a missing or failing handler.
 */
#include "AppException.h"

#include <cstdio>
#include <utility>

#include "Exceptions.h"

namespace vex {
namespace {

// Created on first use, so another unit's static initialiser can already install a handler.
TApplicationExceptionHandler& Handler() {
  static TApplicationExceptionHandler handler;
  return handler;
}

void PrintException(const std::exception& E) noexcept { std::fprintf(stderr, "%s\n", E.what()); }

}  // namespace

TApplicationExceptionHandler SetApplicationExceptionHandler(TApplicationExceptionHandler handler) {
  return std::exchange(Handler(), std::move(handler));
}

bool ApplicationExceptionHandlerInstalled() noexcept { return static_cast<bool>(Handler()); }

void ApplicationHandleException(TObject* Sender, const std::exception& E) noexcept {
  const TApplicationExceptionHandler& handler = Handler();
  if (!handler) {
    if (!dynamic_cast<const EAbort*>(&E)) PrintException(E);
    return;
  }
  // Both catches are needed: anything escaping this noexcept function would terminate the process.
  try {
    handler(Sender, E);
  } catch (const std::exception& inner) {
    PrintException(inner);
  } catch (...) {
    std::fprintf(stderr, "unknown exception in the application's exception handler\n");
  }
}

}  // namespace vex
