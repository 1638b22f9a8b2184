#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

// The error every service raises: a plain English message, shown to users as
// "Exception: " + message.
class AppError : public std::runtime_error
{
public:
    explicit AppError(const QString &message);

    QString message() const { return _message; }
    QString text() const { return QStringLiteral("Exception: ") + _message; }

private:
    QString _message;
};

// The text form of any exception as notices and logs show it.
QString errorText(const std::exception &error);
QString errorText(std::exception_ptr error);

// The text form with every "Exception: " removed, as the sign-in box and the
// import outcome show it.
QString errorTextWithoutPrefix(const std::exception &error);
QString stripExceptionPrefix(const QString &text);
