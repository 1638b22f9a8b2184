/*
 * Maps hash method names to their settings, turns photo bytes or open files into fingerprint
 * texts, and compares such texts bit by bit. Every name lookup goes through findMethod over the
 * single kMethods table and ignores case, so the method list, defaults, display names and
 * perceptual kinds stay in step. The file overload of fingerprint checks the file, reads it and
 * hands the bytes to the byte overload. The MD5 path instead streams the file straight into the
 * digest.
 */
#include "utils/hash_utils.h"

#include "base/app_error.h"
#include "base/local_file.h"
#include "imaging/image_decode.h"
#include "imaging/perceptual_hash.h"

#include <QCryptographicHash>

#include <bit>
#include <optional>

namespace {

using Perceptual = PerceptualHash::Method;

// The one table of hash methods: name, display name, default threshold, and
// the perceptual hash behind it (none for the exact file digest).
struct MethodInfo
{
    const char *name;
    const char *displayName;
    int defaultThreshold;
    std::optional<Perceptual> perceptual;
};

// The order of rows is the order hashMethods returns. Only md5 has no perceptual hash, and that is
// what separates the exact digest from the image hashes.
const MethodInfo kMethods[] = {
    {"md5", "MD5 (Exact Match)", 0, std::nullopt},
    {"aHash", "aHash (Average Hash)", 10, Perceptual::Average},
    {"pHash", "pHash (Perceptual Hash)", 10, Perceptual::Dct},
    {"dHash", "dHash (Difference Hash)", 8, Perceptual::Difference},
    {"wHash", "wHash (Wavelet Hash)", 8, Perceptual::Wavelet},
};
// Threshold reported for any name not found in kMethods.
constexpr int kOtherDefaultThreshold = 10;

// Linear search that ignores case. It returns a pointer into the static table, which stays valid
// for the whole run. It returns nullptr for unknown names, and each caller maps that to its own
// fallback.
const MethodInfo *findMethod(const QString &method)
{
    for (const MethodInfo &info : kMethods) {
        if (method.compare(QLatin1String(info.name), Qt::CaseInsensitive) == 0)
            return &info;
    }
    return nullptr;
}

// Value 0..15 of a hexadecimal digit of either case, or -1 for any other character;
// hammingDistance turns -1 into an error.
int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

int HashUtils::hammingDistance(const QString &a, const QString &b)
{
    if (a.size() != b.size())
        throw AppError(QStringLiteral("Hash strings must be of equal length"));
    int distance = 0;
    // Each digit holds 4 bits, so XOR of the two digit values leaves a set bit wherever they
    // differ. For example, 'a' (10) against '5' (5) gives 15 and adds 4. Two empty texts give 0.
    for (qsizetype i = 0; i < a.size(); ++i) {
        const int x = hexValue(a.at(i));
        const int y = hexValue(b.at(i));
        if (x < 0 || y < 0)
            throw AppError(QStringLiteral("Hash strings must contain only hexadecimal digits"));
        distance += std::popcount(static_cast<unsigned>(x ^ y));
    }
    return distance;
}

bool HashUtils::areSimilar(const QString &a, const QString &b, int threshold)
{
    try {
        return hammingDistance(a, b) <= threshold;
    } catch (const std::exception &) {
        return false;
    }
}

bool HashUtils::isPerceptualHash(const QString &method)
{
    // Any name other than md5 counts as perceptual here, unknown ones included. That is why both
    // fingerprint overloads still check perceptualMethod and throw for unknown names.
    return method.compare(QLatin1String("md5"), Qt::CaseInsensitive) != 0;
}

int HashUtils::getDefaultThreshold(const QString &method)
{
    const MethodInfo *info = findMethod(method);
    return info ? info->defaultThreshold : kOtherDefaultThreshold;
}

QString HashUtils::getHashDisplayName(const QString &method)
{
    const MethodInfo *info = findMethod(method);
    // Unknown names are shown exactly as given.
    return info ? QString::fromLatin1(info->displayName) : method;
}

QStringList HashUtils::hashMethods()
{
    QStringList names;
    for (const MethodInfo &info : kMethods)
        names.append(QString::fromLatin1(info.name));
    return names;
}

bool HashUtils::isKnownMethod(const QString &method)
{
    return findMethod(method) != nullptr;
}

std::optional<PerceptualHash::Method> HashUtils::perceptualMethod(const QString &method)
{
    const MethodInfo *info = findMethod(method);
    return info ? info->perceptual : std::nullopt;
}

QString HashUtils::md5Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QString HashUtils::fingerprint(const QString &method, const QByteArray &bytes)
{
    if (!isPerceptualHash(method))
        return md5Hex(bytes);
    const std::optional<PerceptualHash::Method> perceptual = perceptualMethod(method);
    if (!perceptual)
        throw AppError(QStringLiteral("Unknown hash method: %1").arg(method));
    const std::unique_ptr<GreySource> image = ImageDecode::openGrey(bytes);
    return PerceptualHash::toHex(PerceptualHash::compute(*perceptual, *image));
}

QString HashUtils::fingerprint(const QString &method, QFile &file)
{
    if (!isPerceptualHash(method)) {
        QCryptographicHash digest(QCryptographicHash::Md5);
        // addData reads the file to its end in pieces. The file's own error state is checked as
        // well, so a failed read is reported with the file's error text.
        if (!digest.addData(&file) || file.error() != QFileDevice::NoError)
            throw AppError(file.errorString());
        return QString::fromLatin1(digest.result().toHex());
    }
    if (!perceptualMethod(method))
        throw AppError(QStringLiteral("Unknown hash method: %1").arg(method));
    // peek leaves the read position unchanged. A file refused here has cost no more than reading
    // its head.
    ImageDecode::checkPhotoHead(file.peek(ImageDecode::kHeadBytes));
    QString reason;
    const std::optional<QByteArray> bytes = LocalFile::readRest(file, LocalFile::kMaxPhotoBytes, reason);
    if (!bytes)
        throw AppError(reason);
    // The byte overload repeats the method check and does the decoding and hashing.
    return fingerprint(method, *bytes);
}
