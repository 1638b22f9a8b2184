/*
 * Turns one TIFF field, as read, into its printable UTF-8 text. printable picks a path by the
 * tag's format: plain and pointer fields become a bare number, a bracketed list or their ASCII
 * text; named fields map each value through ExifTagNames; text and user-comment fields read bytes
 * or integer values as Latin-1 characters and re-encode them as UTF-8. Numbers always pass through
 * numberText, which sends ratios to ratioText and reals to realText, and ASCII that fails the
 * strict UTF-8 check falls back to escapedBytes. valuesNeeded tells the reader how many values to
 * load so that plainText's cut-off rule sees enough of a long list.
 */
#include "exif/exif_text_format.h"

#include <charconv>
#include <cmath>
#include <numeric>

namespace {

constexpr quint32 kListThreshold = 50; // a longer list is cut short …
constexpr quint32 kListShown = 20;     // … to its first 20 values

// Encodes one Latin-1 byte as UTF-8: below 0x80 it is kept, otherwise it becomes two bytes; e.g.
// 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
void appendLatin1(std::string &out, unsigned char c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Trims spaces and NULs at both ends only; blanks inside the text stay, and an all-blank text
// gives an empty string.
std::string stripBlanksAndNuls(const std::string &text)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\0'; };
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Only a–z change, so bytes above 0x7F are left as they are whatever the locale.
std::string upperAscii(std::string text)
{
    for (char &c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

} // namespace

std::string ExifTextFormat::ratioText(qint64 numerator, qint64 denominator)
{
    // A zero denominator cannot be reduced: it is shown as stored.
    if (denominator != 0) {
        // std::gcd is never negative; flipping it for a negative denominator moves the sign to the
        // numerator: 6/-4 gives gcd 2, divisor -2, and so "-3/2". A zero numerator reduces to 0/1
        // and prints "0".
        qint64 divisor = std::gcd(numerator, denominator);
        if (denominator < 0)
            divisor = -divisor;
        numerator /= divisor;
        denominator /= divisor;
        // A whole ratio prints without a slash: 10/2 becomes "5".
        if (denominator == 1)
            return std::to_string(numerator);
    }
    return std::to_string(numerator) + '/' + std::to_string(denominator);
}

std::string ExifTextFormat::realText(double value, bool singlePrecision)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";

    // Shortest digits that read back to the same value, in the precision it
    // was stored with; laid out as Python prints a float.
    char buffer[64];
    // Scientific to_chars with no precision gives the shortest digits that round-trip; casting to
    // float first makes a single-precision value round-trip as a float rather than as the longer
    // double.
    const auto result =
        singlePrecision
            ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value), std::chars_format::scientific)
            : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string scientific(buffer, result.ptr);

    // Splits the scientific text into sign, the digits with the point removed, and the decimal
    // exponent, then lays them out again.
    const size_t ePos = scientific.find('e');
    std::string mantissa = scientific.substr(0, ePos);
    const int exponent = std::stoi(scientific.substr(ePos + 1));
    std::string sign;
    if (!mantissa.empty() && mantissa.front() == '-') {
        sign = "-";
        mantissa.erase(0, 1);
    }
    std::string digits;
    for (char c : mantissa) {
        if (c != '.')
            digits.push_back(c);
    }
    const int digitCount = static_cast<int>(digits.size());

    // Exponents from -4 to 15 are written out positionally: 1e+02 has digits "1", count 1, so "1"
    // + "00" + ".0" = "100.0"; 1.5e+00 gives "1" + "." + "5"; 1.25e-03 gives "0." + "00" + "125" =
    // "0.00125".
    if (exponent >= -4 && exponent < 16) {
        if (exponent >= digitCount - 1)
            return sign + digits + std::string(static_cast<size_t>(exponent - (digitCount - 1)), '0') + ".0";
        if (exponent >= 0)
            return sign + digits.substr(0, static_cast<size_t>(exponent + 1)) + '.'
                   + digits.substr(static_cast<size_t>(exponent + 1));
        return sign + "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    }
    // Any other exponent stays in e-notation, with a point only when there is more than one digit
    // and an exponent of at least two digits: 1e+16 gives "1e+16", 2.5e-07 gives "2.5e-07".
    std::string text = sign + digits.substr(0, 1);
    if (digitCount > 1)
        text += '.' + digits.substr(1);
    const int magnitude = exponent < 0 ? -exponent : exponent;
    text += exponent < 0 ? "e-" : "e+";
    if (magnitude < 10)
        text += '0';
    text += std::to_string(magnitude);
    return text;
}

std::string ExifTextFormat::numberText(const ExifNumber &number)
{
    switch (number.kind) {
    case ExifNumber::Kind::Integer:
        return std::to_string(number.integer);
    case ExifNumber::Kind::Ratio:
        return ratioText(number.integer, number.denominator);
    case ExifNumber::Kind::Real:
        return realText(number.real, number.singlePrecision);
    }
    return {};
}

// With truncated set, at most the first 20 values are written and ", ... ]" closes the list;
// otherwise every value in `values` is written.
std::string ExifTextFormat::listText(const std::vector<ExifNumber> &values, bool truncated)
{
    std::string text = "[";
    const size_t shown = truncated ? std::min<size_t>(values.size(), kListShown) : values.size();
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0)
            text += ", ";
        text += numberText(values[i]);
    }
    text += truncated ? ", ... ]" : "]";
    return text;
}

// Single quotes are used unless the bytes hold a single quote and no double quote, so it's becomes
// b"it's"; only the chosen quote and the backslash get a backslash, tab, newline and CR get short
// escapes, and other bytes below 0x20 or from 0x7F up become lowercase \xNN.
std::string ExifTextFormat::escapedBytes(QByteArrayView bytes)
{
    const bool hasSingle = bytes.contains('\'');
    const bool hasDouble = bytes.contains('"');
    const char quote = hasSingle && !hasDouble ? '"' : '\'';
    static constexpr char kHex[] = "0123456789abcdef";

    std::string text = "b";
    text.push_back(quote);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == static_cast<unsigned char>(quote) || c == '\\') {
            text.push_back('\\');
            text.push_back(ch);
        } else if (c == '\t') {
            text += "\\t";
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\r') {
            text += "\\r";
        } else if (c < 0x20 || c >= 0x7F) {
            text += "\\x";
            text.push_back(kHex[c >> 4]);
            text.push_back(kHex[c & 0x0F]);
        } else {
            text.push_back(ch);
        }
    }
    text.push_back(quote);
    return text;
}

bool ExifTextFormat::isValidUtf8(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // Each lead byte fixes the sequence length and the range of its first continuation byte;
        // later continuation bytes must lie in 0x80–0xBF. Stray continuation bytes, C0, C1 and
        // F5–FF fall to the else and fail, and E0 80 80 fails because E0 needs at least A0 next.
        int length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0; // no overlong forms
            else if (c == 0xED)
                high = 0x9F; // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F; // nothing past U+10FFFF
        } else {
            return false;
        }
        // A sequence cut short by the end of the bytes is invalid.
        if (n - i < length)
            return false;
        if (p[i + 1] < low || p[i + 1] > high)
            return false;
        for (int k = 2; k < length; ++k) {
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return false;
        }
        i += length;
    }
    return true;
}

quint32 ExifTextFormat::valuesNeeded(quint32 count, const ExifTagInfo *info)
{
    // Named, text and user-comment tags use every value in their text, so all are loaded. A plain
    // or pointer tag (or one without info) of more than 50 values needs 21: the 20 shown plus one
    // more, so that plainText's values.size() > kListShown test holds and the list is marked cut
    // short.
    if (info && info->format != ExifTagFormat::Plain && info->format != ExifTagFormat::GpsPointer
        && info->format != ExifTagFormat::InteroperabilityPointer)
        return count;
    return count > kListThreshold ? kListShown + 1 : count;
}

std::string ExifTextFormat::plainText(const ExifField &field)
{
    // ASCII fields print as they are when they are valid UTF-8, otherwise in the escaped bytes
    // form.
    if (field.isAscii) {
        if (isValidUtf8(field.ascii))
            return field.ascii.toStdString();
        return escapedBytes(field.ascii);
    }
    // A single value prints bare; `values` is checked because it may hold fewer values than
    // `count`, and a count of 1 with no values read prints "[]".
    if (field.count == 1 && !field.values.empty())
        return numberText(field.values.front());
    // Both tests must hold: a long field of which 20 or fewer values were read prints just those,
    // without the ellipsis.
    const bool truncated = field.count > kListThreshold && field.values.size() > kListShown;
    return listText(field.values, truncated);
}

std::string ExifTextFormat::namedText(const ExifField &field, const ExifTagInfo &info)
{
    if (field.isAscii)
        return plainText(field);
    std::string text;
    // Names are joined with nothing between them; a ratio gets a name only when it divides exactly
    // (6/2 looks up 3), reals never do, and a value without a name prints as its number.
    for (const ExifNumber &value : field.values) {
        const char *name = nullptr;
        if (value.kind == ExifNumber::Kind::Integer)
            name = ExifTagNames::valueName(info, value.integer);
        else if (value.kind == ExifNumber::Kind::Ratio && value.denominator != 0
                 && value.integer % value.denominator == 0)
            name = ExifTagNames::valueName(info, value.integer / value.denominator);
        text += name ? std::string(name) : numberText(value);
    }
    return text;
}

// Bytes read as characters: every byte from 32 to 255 as Latin-1, the others
// dropped; without any such byte the bytes are shown escaped.
std::string ExifTextFormat::byteCharacters(QByteArrayView bytes)
{
    std::string text;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 32)
            appendLatin1(text, c);
    }
    if (text.empty())
        text = escapedBytes(bytes);
    return stripBlanksAndNuls(text);
}

// Numbers read as characters: integers from 32 to 255 as Latin-1, the others
// dropped; without any such value the numbers are joined, and a run of zeros
// (an unset field) gives nothing.
std::string ExifTextFormat::numberCharacters(std::span<const ExifNumber> values)
{
    std::string text;
    for (const ExifNumber &value : values) {
        if (value.kind == ExifNumber::Kind::Integer && value.integer >= 32 && value.integer < 256)
            appendLatin1(text, static_cast<unsigned char>(value.integer));
    }
    if (text.empty()) {
        for (const ExifNumber &value : values)
            text += numberText(value);
        // Example: values 0, 0, 0, 0 join to "0000" and give an empty text; 1, 2 join to "12".
        if (!text.empty() && text.find_first_not_of('0') == std::string::npos)
            return {};
    }
    return stripBlanksAndNuls(text);
}

std::string ExifTextFormat::characterText(const ExifField &field)
{
    // Numeric fields go through numberCharacters; ASCII that is valid UTF-8 is only trimmed, and
    // other ASCII is read byte by byte as Latin-1.
    if (!field.isAscii)
        return numberCharacters(field.values);
    if (isValidUtf8(field.ascii))
        return stripBlanksAndNuls(field.ascii.toStdString());
    return byteCharacters(field.ascii);
}

std::string ExifTextFormat::userCommentText(const ExifField &field)
{
    // The first 8 bytes name the character code; they are dropped only when
    // they hold one of the known codes (or nothing printable).
    constexpr size_t kCodeLength = 8;
    // The code is turned into characters before the comparison, so dropped control bytes and
    // trimmed blanks do not matter and case is ignored: "ascii" matches too, and eight zero values
    // give an empty text that also counts as known.
    const auto isKnownCode = [](const std::string &code) {
        const std::string name = upperAscii(code);
        return name == "ASCII" || name == "UNICODE" || name == "JIS" || name.empty();
    };
    // Numeric fields: the first eight values, or all of them when there are fewer, are the code;
    // when they are dropped, fewer than eight values leave an empty comment.
    if (!field.isAscii) {
        const std::span<const ExifNumber> values(field.values);
        const size_t codeLength = std::min(kCodeLength, values.size());
        if (isKnownCode(numberCharacters(values.first(codeLength))))
            return numberCharacters(values.subspan(codeLength));
        return numberCharacters(values);
    }
    // Valid UTF-8 text is kept whole: its first eight bytes are not looked at as a code.
    if (isValidUtf8(field.ascii))
        return stripBlanksAndNuls(field.ascii.toStdString());
    const QByteArrayView bytes(field.ascii);
    const qsizetype codeLength = std::min<qsizetype>(kCodeLength, bytes.size());
    if (isKnownCode(byteCharacters(bytes.first(codeLength))))
        return byteCharacters(bytes.sliced(codeLength));
    return byteCharacters(bytes);
}

std::string ExifTextFormat::printable(const ExifField &field, const ExifTagInfo *info)
{
    if (!info)
        return plainText(field);
    switch (info->format) {
    case ExifTagFormat::Named:
        return namedText(field, *info);
    case ExifTagFormat::Text:
        return characterText(field);
    case ExifTagFormat::UserComment:
        return userCommentText(field);
    case ExifTagFormat::Plain:
    case ExifTagFormat::GpsPointer:
    case ExifTagFormat::InteroperabilityPointer:
        break;
    }
    return plainText(field);
}
