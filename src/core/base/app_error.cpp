/*
 * Keeps an error's message both as the standard what() text and as a QString. Turns any exception
 * into display text, with or without the prefix.
 */
#include "base/app_error.h"

AppError::AppError(const QString &message)
    : std::runtime_error(message.toStdString())
    , _message(message)
{
}

QString errorText(const std::exception &error)
{
    if (const auto *appError = dynamic_cast<const AppError *>(&error))
        return appError->text();
    return QString::fromUtf8(error.what());
}

QString errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (...) {
        // Anything not derived from std::exception carries no readable text.
        return QStringLiteral("Unknown error");
    }
}

QString stripExceptionPrefix(const QString &text)
{
    QString result = text;
    // remove drops every occurrence, including one inside the message itself.
    result.remove(QStringLiteral("Exception: "));
    return result;
}

QString errorTextWithoutPrefix(const std::exception &error)
{
    return stripExceptionPrefix(errorText(error));
}
