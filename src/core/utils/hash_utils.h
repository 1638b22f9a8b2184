#pragma once

#include "imaging/perceptual_hash.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <optional>

// Helpers without state for the duplicate-detection hash methods: their
// names, defaults and display names, the comparison of fingerprint texts,
// and the fingerprint text of a photo file.
class HashUtils
{
public:
    static constexpr int kHashBits = 64;

    // Number of differing bits of two hexadecimal texts of equal length
    // (either case). Throws AppError for unequal lengths or a character that
    // is not a hexadecimal digit.
    static int hammingDistance(const QString &a, const QString &b);
    // hammingDistance <= threshold; false whenever hammingDistance fails.
    static bool areSimilar(const QString &a, const QString &b, int threshold);

    static bool isPerceptualHash(const QString &method);
    static int getDefaultThreshold(const QString &method);
    static QString getHashDisplayName(const QString &method);
    // The five methods in the order the settings dialog offers them.
    static QStringList hashMethods();
    // True for the five known names, ignoring case.
    static bool isKnownMethod(const QString &method);
    // The perceptual hash a method name stands for (ignoring case); nullopt
    // for md5 and unknown names.
    static std::optional<PerceptualHash::Method> perceptualMethod(const QString &method);

    // 32 lowercase hexadecimal digits.
    static QString md5Hex(const QByteArray &bytes);
    // The fingerprint text of a file's bytes for a method: the MD5 digest, or
    // the 64-bit perceptual hash of the decoded image as 16 lowercase
    // hexadecimal digits. Throws AppError when the method is unknown or the
    // bytes are no decodable image.
    static QString fingerprint(const QString &method, const QByteArray &bytes);
    // The same of an open file, reading no more than the method needs: the
    // digest streams the file through, a perceptual hash refuses a file whose
    // head is no photo or declares too many pixels before it reads the rest,
    // and reads at most LocalFile::kMaxPhotoBytes. Throws AppError.
    static QString fingerprint(const QString &method, QFile &file);
};
