// The thrown errors of the device link and the server layer.
//
//   Throwable      root of everything thrown
//   Exception      general failure (buffers, formats)
//   IOException    a port, the device link or the server transport failed
//
// Each carries a narrow message text and an integer code (-1 unless the
// thrower has a number to give).
#pragma once

#include <exception>
#include <string>

#include <wx/string.h>

#include "plkutil/CPLKObject.h"

namespace plkutil {

class Throwable : public CPLKObject, public std::exception {
public:
    Throwable(const char* message, int code);
    Throwable(const Throwable&) = default;
    Throwable& operator=(const Throwable&) = default;
    ~Throwable() override = default;

    const char* getClassName() const override { return "Throwable"; }
    virtual const char* getMessage() const { return m_message.c_str(); }
    // The message widened: UTF-8 is decoded; text that is not valid UTF-8 is
    // decoded with the current locale's conversion, and failing that every
    // byte becomes one character. Built once, then cached.
    virtual const wchar_t* getMessageW() const;
    virtual int getErrorCode() const { return m_code; }

    const char* what() const noexcept override { return m_message.c_str(); }

protected:
    std::string m_message;
    int m_code;
    mutable std::wstring m_messageW;
};

class Exception : public Throwable {
public:
    // Stores the message as UTF-8.
    Exception(const wxString& message, int code);
    const char* getClassName() const override { return "Exception"; }

protected:
    Exception(const char* message, int code) : Throwable(message, code) {}
};

class IOException : public Exception {
public:
    IOException(const wxString& message, int code);
    const char* getClassName() const override { return "IOException"; }

protected:
    IOException(const char* message, int code) : Exception(message, code) {}
};

} // namespace plkutil
