// The exception hierarchy of the library. Every error derives from
// vex::Exception, whose Message() is UTF-8 text. An error that replaces
// another keeps it as InnerException(). Each class can rethrow a copy of
// itself as its own class (Throw) so that rethrowing never slices.
#pragma once

#include <exception>
#include <string>

namespace vex {

class TComponent;

class Exception : public std::exception {
 public:
  Exception() = default;
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  Exception(std::string message, std::exception_ptr inner)
      : FMessage(std::move(message)), FInnerException(std::move(inner)) {}
  ~Exception() override = default;

  const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string value) { FMessage = std::move(value); }
  const char* what() const noexcept override { return FMessage.c_str(); }

  std::exception_ptr InnerException() const noexcept { return FInnerException; }
  void SetInnerException(std::exception_ptr inner) { FInnerException = std::move(inner); }

  int HelpContext() const noexcept { return FHelpContext; }
  void SetHelpContext(int value) noexcept { FHelpContext = value; }

  // Throws a copy of this object as its most derived class.
  [[noreturn]] virtual void Throw() const { throw *this; }
  // A pointer to a copy of this object, of its most derived class.
  virtual std::exception_ptr Clone() const { return std::make_exception_ptr(*this); }

 private:
  std::string FMessage;
  std::exception_ptr FInnerException;
  int FHelpContext = 0;
};

// Declares an exception class with the base's constructors and its own Throw/Clone.
#define VEX_DECLARE_EXCEPTION(Name, Base)                                                \
  class Name : public Base {                                                             \
   public:                                                                               \
    using Base::Base;                                                                    \
    [[noreturn]] void Throw() const override { throw *this; }                            \
    std::exception_ptr Clone() const override { return std::make_exception_ptr(*this); } \
  }

VEX_DECLARE_EXCEPTION(EAbort, Exception);  // silent: never shown to the user
VEX_DECLARE_EXCEPTION(EConvertError, Exception);
VEX_DECLARE_EXCEPTION(ERangeError, Exception);
VEX_DECLARE_EXCEPTION(EIntOverflow, Exception);
VEX_DECLARE_EXCEPTION(EAbstractError, Exception);
VEX_DECLARE_EXCEPTION(EVariantError, Exception);
VEX_DECLARE_EXCEPTION(EVariantTypeCastError, EVariantError);
VEX_DECLARE_EXCEPTION(EOutOfResources, Exception);
VEX_DECLARE_EXCEPTION(EOutOfMemory, Exception);
VEX_DECLARE_EXCEPTION(EInvalidCast, Exception);
VEX_DECLARE_EXCEPTION(EInvalidOperation, Exception);
VEX_DECLARE_EXCEPTION(EInvalidPointer, Exception);
VEX_DECLARE_EXCEPTION(EListError, Exception);
VEX_DECLARE_EXCEPTION(EStringListError, Exception);
VEX_DECLARE_EXCEPTION(EStreamError, Exception);
VEX_DECLARE_EXCEPTION(EReadError, EStreamError);
VEX_DECLARE_EXCEPTION(EWriteError, EStreamError);
VEX_DECLARE_EXCEPTION(EFilerError, EStreamError);
VEX_DECLARE_EXCEPTION(EClassNotFound, EFilerError);
VEX_DECLARE_EXCEPTION(EFOpenError, EStreamError);
// An open refused because another connection or process holds the file.
VEX_DECLARE_EXCEPTION(EFileInUse, EFOpenError);
VEX_DECLARE_EXCEPTION(EFCreateError, EStreamError);
VEX_DECLARE_EXCEPTION(EComponentError, Exception);
VEX_DECLARE_EXCEPTION(EThread, Exception);
VEX_DECLARE_EXCEPTION(ENotSupportedException, Exception);
VEX_DECLARE_EXCEPTION(EArgumentException, Exception);
VEX_DECLARE_EXCEPTION(EZLibError, Exception);
VEX_DECLARE_EXCEPTION(EZCompressionError, EZLibError);
VEX_DECLARE_EXCEPTION(EZDecompressionError, EZLibError);

// An error of the operating system: ErrorCode() is errno (or the platform's
// own code), Message() the system's text for it.
class EOSError : public Exception {
 public:
  using Exception::Exception;
  EOSError(std::string message, int errorCode)
      : Exception(std::move(message)), FErrorCode(errorCode) {}
  int ErrorCode() const noexcept { return FErrorCode; }
  void SetErrorCode(int value) noexcept { FErrorCode = value; }
  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr Clone() const override { return std::make_exception_ptr(*this); }

 private:
  int FErrorCode = 0;
};

// A database error, optionally naming the component it concerns.
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
  EDatabaseError(std::string message, TComponent* component)
      : Exception(std::move(message)), FComponent(component) {}
  TComponent* Component() const noexcept { return FComponent; }
  void SetComponent(TComponent* value) noexcept { FComponent = value; }
  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr Clone() const override { return std::make_exception_ptr(*this); }

 private:
  TComponent* FComponent = nullptr;
};

// A failed internal consistency check: "<message> (<unit>, line <n>)".
class EAssertionFailed : public Exception {
 public:
  using Exception::Exception;
  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr Clone() const override { return std::make_exception_ptr(*this); }
};

[[noreturn]] void AssertFailed(const char* message, const char* file, int line);

// The system's text for an errno value.
std::string SysErrorMessage(int errorCode);
// Raises EOSError for errno (or the given code) with the system's text.
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(int errorCode);
// Raises EAbort (silent exception).
[[noreturn]] void Abort();

}  // namespace vex

// Internal consistency check naming the unit and line, as EAssertionFailed.
#define VEX_ASSERT(cond)                                                      \
  do {                                                                        \
    if (!(cond)) ::vex::AssertFailed("Assertion failed", __FILE__, __LINE__); \
  } while (0)
#define VEX_ASSERT_MSG(cond, msg)                                \
  do {                                                           \
    if (!(cond)) ::vex::AssertFailed((msg), __FILE__, __LINE__); \
  } while (0)
