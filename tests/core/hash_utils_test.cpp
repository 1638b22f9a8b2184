/*
 * Checks the static HashUtils helpers that the other code uses to compare images. The Hamming
 * distance between two hex hash strings is counted bit by bit, and it fails on unequal or non-hex
 * input. The similarity test is a threshold check on that distance, which turns any failure into
 * false. The method table covers case-insensitive lookup of the perceptual flag, the default
 * threshold and the display name. Fingerprinting of raw bytes is checked as an exact MD5 digest,
 * with perceptual methods failing on bytes that are not an image.
 */
#include "base/app_error.h"
#include "utils/hash_utils.h"

#include <gtest/gtest.h>

TEST(HashUtils, HammingDistanceCountsDifferingBitsPerHexDigit)
{
    // One row per pair of hash strings, with the distance the pair must give.
    struct Case
    {
        const char *a;
        const char *b;
        int distance;
    };
    // Each hex digit stands for four bits. For "8" against "1", the bits 1000 and 0001 differ in
    // two places. "f0" against "0f" differs in all eight bits, and sixteen f digits against
    // sixteen zeros give 64. Upper and lower case of the same digit count as equal, so case alone
    // never adds distance.
    const Case cases[] = {
        {"ff", "00", 8},
        {"a", "A", 0},
        {"", "", 0},
        {"0123456789abcdef", "0123456789ABCDEF", 0},
        {"ffffffffffffffff", "0000000000000000", 64},
        {"8", "1", 2},
        {"f0", "0f", 8},
    };
    // The streamed pair names the failing row, because one test body checks every case.
    for (const Case &c : cases)
        EXPECT_EQ(HashUtils::hammingDistance(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.distance)
            << c.a << " / " << c.b;
}

TEST(HashUtils, HammingDistanceFailsOnUnequalLengthOrNonHexText)
{
    // A try/catch is used instead of EXPECT_THROW so the exact AppError message can be compared as
    // well as its type.
    try {
        HashUtils::hammingDistance(QStringLiteral("abc"), QStringLiteral("ab"));
        // Reached only if the call returned instead of throwing.
        FAIL() << "no failure for unequal lengths";
    } catch (const AppError &e) {
        EXPECT_EQ(e.message(), "Hash strings must be of equal length");
    }
    // Each bad string has the same length as "00", so only its content can cause the failure. The
    // cases are a non-hex letter, a sign, a leading space and a non-hex first digit.
    for (const char *bad : {"0g", "-1", " 1", "x0"})
        EXPECT_THROW(HashUtils::hammingDistance(QString::fromLatin1(bad), QStringLiteral("00")), AppError) << bad;
}

TEST(HashUtils, AreSimilarComparesWithTheThresholdAndIsFalseOnFailure)
{
    // The threshold is inclusive: a distance of 8 counts as similar at threshold 8 but not at
    // threshold 7.
    EXPECT_TRUE(HashUtils::areSimilar(QStringLiteral("ff"), QStringLiteral("00"), 8));
    EXPECT_FALSE(HashUtils::areSimilar(QStringLiteral("ff"), QStringLiteral("00"), 7));
    EXPECT_TRUE(HashUtils::areSimilar(QStringLiteral("ab"), QStringLiteral("AB"), 0));
    // Unequal lengths and non-hex digits make areSimilar return false even with a generous
    // threshold, instead of letting the AppError escape.
    EXPECT_FALSE(HashUtils::areSimilar(QStringLiteral("abc"), QStringLiteral("ab"), 64));
    EXPECT_FALSE(HashUtils::areSimilar(QStringLiteral("zz"), QStringLiteral("zz"), 64));
}

TEST(HashUtils, MethodTableIgnoresCaseAndPassesUnknownNamesThrough)
{
    // One row per method name, with the three table answers that name must give.
    struct Case
    {
        const char *method;
        bool perceptual;
        int threshold;
        const char *displayName;
    };
    // Lookup ignores case. A name outside the table, including the empty one, counts as perceptual
    // with threshold 10, and its display name is the name unchanged.
    const Case cases[] = {
        {"md5", false, 0, "MD5 (Exact Match)"},
        {"MD5", false, 0, "MD5 (Exact Match)"},
        {"aHash", true, 10, "aHash (Average Hash)"},
        {"pHash", true, 10, "pHash (Perceptual Hash)"},
        {"PHASH", true, 10, "pHash (Perceptual Hash)"},
        {"dHash", true, 8, "dHash (Difference Hash)"},
        {"wHash", true, 8, "wHash (Wavelet Hash)"},
        {"sha1", true, 10, "sha1"},
        {"", true, 10, ""},
    };
    for (const Case &c : cases) {
        const QString method = QString::fromLatin1(c.method);
        EXPECT_EQ(HashUtils::isPerceptualHash(method), c.perceptual) << c.method;
        EXPECT_EQ(HashUtils::getDefaultThreshold(method), c.threshold) << c.method;
        EXPECT_EQ(HashUtils::getHashDisplayName(method), QString::fromLatin1(c.displayName)) << c.method;
    }
    // The listed methods and their order are fixed; "sha1" is not among them.
    EXPECT_EQ(HashUtils::hashMethods(), (QStringList{"md5", "aHash", "pHash", "dHash", "wHash"}));
}

TEST(HashUtils, Md5FingerprintIsTheDigestOfTheBytesWhateverTheyHold)
{
    // For md5 the bytes are hashed as they stand, without being read as an image. The empty array
    // gives the digest of no bytes.
    EXPECT_EQ(HashUtils::fingerprint(QStringLiteral("md5"), QByteArray("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(HashUtils::fingerprint(QStringLiteral("MD5"), QByteArray()), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(HashUtils, PerceptualFingerprintFailsForUnknownMethodsAndNonImages)
{
    // An unknown method throws, and so does a perceptual method given bytes that do not decode as
    // an image.
    EXPECT_THROW(HashUtils::fingerprint(QStringLiteral("sha1"), QByteArray("abc")), AppError);
    EXPECT_THROW(HashUtils::fingerprint(QStringLiteral("pHash"), QByteArray("abc")), AppError);
}
