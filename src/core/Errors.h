// The exceptions that the program shows to its user, each carrying the message the user reads.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// Base of every error the application's error display shows.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// A counter text that is no integer.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A failed open, create, write or close of the notes file; the message follows the system error code.
class EInOutError : public Exception {
 public:
  explicit EInOutError(uint32_t errorCode);
  uint32_t ErrorCode() const noexcept { return errorCode_; }

 private:
  uint32_t errorCode_;
};

// An existing file that could not be opened for reading.
class EFOpenError : public Exception {
 public:
  using Exception::Exception;
};

// A backup, restore or delete that the file system refused.
class EFileOperationError : public Exception {
 public:
  EFileOperationError(const std::string& message, uint32_t errorCode)
      : Exception(message), errorCode_(errorCode) {}
  uint32_t ErrorCode() const noexcept { return errorCode_; }

 private:
  uint32_t errorCode_;
};

// The message of an input/output error for a system error code.
std::string InOutErrorMessage(uint32_t errorCode);
