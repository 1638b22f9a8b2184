/*
 * Maps EXIF tag numbers to names and formats, and raw tag values to display names, using fixed
 * tables in the anonymous namespace. Three tag tables (main, GPS, interoperability) are chosen by
 * ExifTagTable through tableFor and searched by binary search in find, which works only because
 * each table is in ascending tag order; a static_assert enforces that order at compile time. Each
 * Named tag carries a value-name table that valueName scans linearly, so value tables need no
 * order. Both lookups return pointers into namespace-scope constexpr arrays, which live for the
 * whole run, and no table changes after start.
 */
#include "exif/exif_tag_names.h"

#include <algorithm>

namespace {

// Names for raw SubfileType values. valueName compares the whole value, so a value not listed,
// such as 8, yields nullptr; the ascending order is for reading only, since the scan does not rely
// on it.
constexpr ExifValueName kSubfileTypeNames[] = {
    {0, "Full-resolution Image"},
    {1, "Reduced-resolution image"},
    {2, "Single page of multi-page image"},
    {3, "Single page of multi-page reduced-resolution image"},
    {4, "Transparency mask"},
    {5, "Transparency mask of reduced-resolution image"},
    {6, "Transparency mask of multi-page image"},
    {7, "Transparency mask of reduced-resolution multi-page image"},
    {0x10001, "Alternate reduced-resolution image"},
    {0xffffffff, "invalid "},
};

// Starts at 1, unlike the table above, so a raw 0 for OldSubfileType has no name and valueName
// returns nullptr for it.
constexpr ExifValueName kOldSubfileTypeNames[] = {
    {1, "Full-resolution image"},
    {2, "Reduced-resolution image"},
    {3, "Single page of multi-page image"},
};

// Thirty names over a sparse set of values reaching 0xffff; anything between listed values, such
// as 0xb, finds no name.
constexpr ExifValueName kCompressionNames[] = {
    {1, "Uncompressed"},
    {2, "CCITT 1D"},
    {3, "T4/Group 3 Fax"},
    {4, "T6/Group 4 Fax"},
    {5, "LZW"},
    {6, "JPEG (old-style)"},
    {7, "JPEG"},
    {8, "Adobe Deflate"},
    {9, "JBIG B&W"},
    {0xa, "JBIG Color"},
    {0x7ffe, "Next"},
    {0x8001, "Epson ERF Compressed"},
    {0x8003, "CCIRLEW"},
    {0x8005, "PackBits"},
    {0x8029, "Thunderscan"},
    {0x807f, "IT8CTPAD"},
    {0x8080, "IT8LW"},
    {0x8081, "IT8MP"},
    {0x8082, "IT8BL"},
    {0x808c, "PixarFilm"},
    {0x808d, "PixarLog"},
    {0x80b2, "Deflate"},
    {0x80b3, "DCS"},
    {0x8765, "JBIG"},
    {0x8774, "SGILog"},
    {0x8775, "SGILog24"},
    {0x8798, "JPEG 2000"},
    {0x8799, "Nikon NEF Compressed"},
    {0xfde8, "Kodak DCR Compressed"},
    {0xffff, "Pentax PEF Compressed"},
};

// Named values run from 1 to 8 only; 0 or 9 returns nullptr from valueName, so callers must cope
// with a missing name for out-of-range values.
constexpr ExifValueName kOrientationNames[] = {
    {1, "Horizontal (normal)"},
    {2, "Mirrored horizontal"},
    {3, "Rotated 180"},
    {4, "Mirrored vertical"},
    {5, "Mirrored horizontal then rotated 90 CCW"},
    {6, "Rotated 90 CW"},
    {7, "Mirrored horizontal then rotated 90 CW"},
    {8, "Rotated 90 CCW"},
};

// These names are decimal texts, returned as they stand: raw 2 gives the text "0.001", not a
// number.
constexpr ExifValueName kGrayResponseUnitNames[] = {
    {1, "0.1"}, {2, "0.001"}, {3, "0.0001"}, {4, "1e-05"}, {5, "1e-06"},
};

// Values 1 to 3; a raw 0 has no name.
constexpr ExifValueName kResolutionUnitNames[] = {
    {1, "Not Absolute"},
    {2, "Pixels/Inch"},
    {3, "Pixels/Centimeter"},
};

// Only 1 and 2 are named; every other predictor value gets nullptr.
constexpr ExifValueName kPredictorNames[] = {
    {1, "None"},
    {2, "Horizontal differencing"},
};

// This table starts at 0, so 0 is a named value here and not a case that falls through to nullptr.
constexpr ExifValueName kCleanFaxDataNames[] = {
    {0, "Clean"},
    {1, "Regenerated"},
    {2, "Unclean"},
};

constexpr ExifValueName kInkSetNames[] = {
    {1, "CMYK"},
    {2, "Not CMYK"},
};

// Starts at 0 as well; 3 and above get nullptr.
constexpr ExifValueName kExtraSamplesNames[] = {
    {0, "Unspecified"},
    {1, "Associated Alpha"},
    {2, "Unassociated Alpha"},
};

// Six values, 1 to 6, packed on one line; their layout has no effect on the linear scan.
constexpr ExifValueName kSampleFormatNames[] = {
    {1, "Unsigned"}, {2, "Signed"}, {3, "Float"}, {4, "Undefined"}, {5, "Complex int"}, {6, "Complex float"},
};

constexpr ExifValueName kYCbCrPositioningNames[] = {
    {1, "Centered"},
    {2, "Co-sited"},
};

// Values 0 through 8 are contiguous, so every value in that range has a name and any value above 8
// has none.
constexpr ExifValueName kExposureProgramNames[] = {
    {0, "Unidentified"},      {1, "Manual"},           {2, "Program Normal"},
    {3, "Aperture Priority"}, {4, "Shutter Priority"}, {5, "Program Creative"},
    {6, "Program Action"},    {7, "Portrait Mode"},    {8, "Landscape Mode"},
};

// Contiguous from 0 to 7, so only values above 7 fail to find a name.
constexpr ExifValueName kSensitivityTypeNames[] = {
    {0, "Unknown"},
    {1, "Standard Output Sensitivity"},
    {2, "Recommended Exposure Index"},
    {3, "ISO Speed"},
    {4, "Standard Output Sensitivity and Recommended Exposure Index"},
    {5, "Standard Output Sensitivity and ISO Speed"},
    {6, "Recommended Exposure Index and ISO Speed"},
    {7, "Standard Output Sensitivity, Recommended Exposure Index and ISO Speed"},
};

// valueName takes one number per call, so naming several of these values takes one call for each.
constexpr ExifValueName kComponentsConfigurationNames[] = {
    {0, ""}, {1, "Y"}, {2, "Cb"}, {3, "Cr"}, {4, "Red"}, {5, "Green"}, {6, "Blue"},
};

// Values 0 to 6 plus 0xff; anything from 7 through 0xfe falls between entries and gets nullptr.
constexpr ExifValueName kMeteringModeNames[] = {
    {0, "Unidentified"}, {1, "Average"},  {2, "CenterWeightedAverage"}, {3, "Spot"}, {4, "MultiSpot"}, {5, "Pattern"},
    {6, "Partial"},      {0xff, "other"},
};

// Sparse: 5 to 8 and 0x10 are absent, so 7 returns nullptr while 9 returns its name.
constexpr ExifValueName kLightSourceNames[] = {
    {0, "Unknown"},
    {1, "Daylight"},
    {2, "Fluorescent"},
    {3, "Tungsten (incandescent light)"},
    {4, "Flash"},
    {9, "Fine weather"},
    {0xa, "Cloudy weather"},
    {0xb, "Shade"},
    {0xc, "Daylight fluorescent (D 5700 - 7100K)"},
    {0xd, "Day white fluorescent (N 4600 - 5400K)"},
    {0xe, "Cool white fluorescent (W 3900 - 4500K)"},
    {0xf, "White fluorescent (WW 3200 - 3700K)"},
    {0x11, "Standard light A"},
    {0x12, "Standard light B"},
    {0x13, "Standard light C"},
    {0x14, "D55"},
    {0x15, "D65"},
    {0x16, "D75"},
    {0x17, "D50"},
    {0x18, "ISO studio tungsten"},
    {0xff, "other light source"},
};

// Each entry is matched as a whole number: a value absent from this list, such as 3, gets nullptr,
// because valueName never builds a name from parts of a value.
constexpr ExifValueName kFlashNames[] = {
    {0, "Flash did not fire"},
    {1, "Flash fired"},
    {5, "Strobe return light not detected"},
    {7, "Strobe return light detected"},
    {9, "Flash fired, compulsory flash mode"},
    {0xd, "Flash fired, compulsory flash mode, return light not detected"},
    {0xf, "Flash fired, compulsory flash mode, return light detected"},
    {0x10, "Flash did not fire, compulsory flash mode"},
    {0x18, "Flash did not fire, auto mode"},
    {0x19, "Flash fired, auto mode"},
    {0x1d, "Flash fired, auto mode, return light not detected"},
    {0x1f, "Flash fired, auto mode, return light detected"},
    {0x20, "No flash function"},
    {0x41, "Flash fired, red-eye reduction mode"},
    {0x45, "Flash fired, red-eye reduction mode, return light not detected"},
    {0x47, "Flash fired, red-eye reduction mode, return light detected"},
    {0x49, "Flash fired, compulsory flash mode, red-eye reduction mode"},
    {0x4d, "Flash fired, compulsory flash mode, red-eye reduction mode, return light not detected"},
    {0x4f, "Flash fired, compulsory flash mode, red-eye reduction mode, return light detected"},
    {0x59, "Flash fired, auto mode, red-eye reduction mode"},
    {0x5d, "Flash fired, auto mode, return light not detected, red-eye reduction mode"},
    {0x5f, "Flash fired, auto mode, return light detected, red-eye reduction mode"},
};

// 0xffff is named alongside 1 and 2; a value such as 3 gets nullptr.
constexpr ExifValueName kColorSpaceNames[] = {
    {1, "sRGB"},
    {2, "Adobe RGB"},
    {0xffff, "Uncalibrated"},
};

// 6 is absent between 5 and 7, so it returns nullptr.
constexpr ExifValueName kSensingMethodNames[] = {
    {1, "Not defined"},
    {2, "One-chip color area"},
    {3, "Two-chip color area"},
    {4, "Three-chip color area"},
    {5, "Color sequential area"},
    {7, "Trilinear"},
    {8, "Color sequential linear"},
};

constexpr ExifValueName kFileSourceNames[] = {
    {1, "Film Scanner"},
    {2, "Reflection Print Scanner"},
    {3, "Digital Camera"},
};

// A single entry, so every value other than 1 returns nullptr.
constexpr ExifValueName kSceneTypeNames[] = {
    {1, "Directly Photographed"},
};

constexpr ExifValueName kCustomRenderedNames[] = {
    {0, "Normal"},
    {1, "Custom"},
};

constexpr ExifValueName kExposureModeNames[] = {
    {0, "Auto Exposure"},
    {1, "Manual Exposure"},
    {2, "Auto Bracket"},
};

constexpr ExifValueName kWhiteBalanceNames[] = {
    {0, "Auto"},
    {1, "Manual"},
};

// Values 0 to 3; 4 and above have no name.
constexpr ExifValueName kSceneCaptureTypeNames[] = {
    {0, "Standard"},
    {1, "Landscape"},
    {2, "Portrait"},
    {3, "Night"},
};

constexpr ExifValueName kGainControlNames[] = {
    {0, "None"}, {1, "Low gain up"}, {2, "High gain up"}, {3, "Low gain down"}, {4, "High gain down"},
};

// Same three rows as kSaturationNames and kSharpnessNames but kept as separate arrays, so editing
// one table leaves the other tags' names unchanged.
constexpr ExifValueName kContrastNames[] = {
    {0, "Normal"},
    {1, "Soft"},
    {2, "Hard"},
};

constexpr ExifValueName kSaturationNames[] = {
    {0, "Normal"},
    {1, "Soft"},
    {2, "Hard"},
};

constexpr ExifValueName kSharpnessNames[] = {
    {0, "Normal"},
    {1, "Soft"},
    {2, "Hard"},
};

// Searched by find with std::lower_bound, so rows must stay in ascending tag order or the
// static_assert below stops the build. Some names repeat at different tags, such as FlashEnergy at
// 0x920B and 0xA20B, which does no harm because find goes by tag number alone. Rows given an empty
// value list make valueName return nullptr for every value of that tag.
constexpr ExifTagInfo kMainTags[] = {
    {0x00FE, "SubfileType", ExifTagFormat::Named, kSubfileTypeNames},
    {0x00FF, "OldSubfileType", ExifTagFormat::Named, kOldSubfileTypeNames},
    {0x0100, "ImageWidth", ExifTagFormat::Plain, {}},
    {0x0101, "ImageLength", ExifTagFormat::Plain, {}},
    {0x0102, "BitsPerSample", ExifTagFormat::Plain, {}},
    {0x0103, "Compression", ExifTagFormat::Named, kCompressionNames},
    {0x0106, "PhotometricInterpretation", ExifTagFormat::Plain, {}},
    {0x0107, "Thresholding", ExifTagFormat::Plain, {}},
    {0x0108, "CellWidth", ExifTagFormat::Plain, {}},
    {0x0109, "CellLength", ExifTagFormat::Plain, {}},
    {0x010A, "FillOrder", ExifTagFormat::Plain, {}},
    {0x010D, "DocumentName", ExifTagFormat::Plain, {}},
    {0x010E, "ImageDescription", ExifTagFormat::Plain, {}},
    {0x010F, "Make", ExifTagFormat::Plain, {}},
    {0x0110, "Model", ExifTagFormat::Plain, {}},
    {0x0111, "StripOffsets", ExifTagFormat::Plain, {}},
    {0x0112, "Orientation", ExifTagFormat::Named, kOrientationNames},
    {0x0115, "SamplesPerPixel", ExifTagFormat::Plain, {}},
    {0x0116, "RowsPerStrip", ExifTagFormat::Plain, {}},
    {0x0117, "StripByteCounts", ExifTagFormat::Plain, {}},
    {0x0118, "MinSampleValue", ExifTagFormat::Plain, {}},
    {0x0119, "MaxSampleValue", ExifTagFormat::Plain, {}},
    {0x011A, "XResolution", ExifTagFormat::Plain, {}},
    {0x011B, "YResolution", ExifTagFormat::Plain, {}},
    {0x011C, "PlanarConfiguration", ExifTagFormat::Plain, {}},
    {0x011D, "PageName", ExifTagFormat::Text, {}},
    {0x011E, "XPosition", ExifTagFormat::Plain, {}},
    {0x011F, "YPosition", ExifTagFormat::Plain, {}},
    {0x0122, "GrayResponseUnit", ExifTagFormat::Named, kGrayResponseUnitNames},
    {0x0123, "GrayResponseCurve", ExifTagFormat::Plain, {}},
    {0x0124, "T4Options", ExifTagFormat::Plain, {}},
    {0x0125, "T6Options", ExifTagFormat::Plain, {}},
    {0x0128, "ResolutionUnit", ExifTagFormat::Named, kResolutionUnitNames},
    {0x0129, "PageNumber", ExifTagFormat::Plain, {}},
    {0x012C, "ColorResponseUnit", ExifTagFormat::Plain, {}},
    {0x012D, "TransferFunction", ExifTagFormat::Plain, {}},
    {0x0131, "Software", ExifTagFormat::Plain, {}},
    {0x0132, "DateTime", ExifTagFormat::Plain, {}},
    {0x013B, "Artist", ExifTagFormat::Plain, {}},
    {0x013C, "HostComputer", ExifTagFormat::Plain, {}},
    {0x013D, "Predictor", ExifTagFormat::Named, kPredictorNames},
    {0x013E, "WhitePoint", ExifTagFormat::Plain, {}},
    {0x013F, "PrimaryChromaticities", ExifTagFormat::Plain, {}},
    {0x0140, "ColorMap", ExifTagFormat::Plain, {}},
    {0x0141, "HalftoneHints", ExifTagFormat::Plain, {}},
    {0x0142, "TileWidth", ExifTagFormat::Plain, {}},
    {0x0143, "TileLength", ExifTagFormat::Plain, {}},
    {0x0144, "TileOffsets", ExifTagFormat::Plain, {}},
    {0x0145, "TileByteCounts", ExifTagFormat::Plain, {}},
    {0x0146, "BadFaxLines", ExifTagFormat::Plain, {}},
    {0x0147, "CleanFaxData", ExifTagFormat::Named, kCleanFaxDataNames},
    {0x0148, "ConsecutiveBadFaxLines", ExifTagFormat::Plain, {}},
    {0x014A, "SubIFDs", ExifTagFormat::Plain, {}},
    {0x014C, "InkSet", ExifTagFormat::Named, kInkSetNames},
    {0x014D, "InkNames", ExifTagFormat::Plain, {}},
    {0x014E, "NumberofInks", ExifTagFormat::Plain, {}},
    {0x0150, "DotRange", ExifTagFormat::Plain, {}},
    {0x0151, "TargetPrinter", ExifTagFormat::Plain, {}},
    {0x0152, "ExtraSamples", ExifTagFormat::Named, kExtraSamplesNames},
    {0x0153, "SampleFormat", ExifTagFormat::Named, kSampleFormatNames},
    {0x0154, "SMinSampleValue", ExifTagFormat::Plain, {}},
    {0x0155, "SMaxSampleValue", ExifTagFormat::Plain, {}},
    {0x0156, "TransferRange", ExifTagFormat::Plain, {}},
    {0x0157, "ClipPath", ExifTagFormat::Plain, {}},
    {0x015B, "JPEGTables", ExifTagFormat::Plain, {}},
    {0x0200, "JPEGProc", ExifTagFormat::Plain, {}},
    {0x0201, "JPEGInterchangeFormat", ExifTagFormat::Plain, {}},
    {0x0202, "JPEGInterchangeFormatLength", ExifTagFormat::Plain, {}},
    {0x0211, "YCbCrCoefficients", ExifTagFormat::Plain, {}},
    {0x0212, "YCbCrSubSampling", ExifTagFormat::Plain, {}},
    {0x0213, "YCbCrPositioning", ExifTagFormat::Named, kYCbCrPositioningNames},
    {0x0214, "ReferenceBlackWhite", ExifTagFormat::Plain, {}},
    {0x02BC, "ApplicationNotes", ExifTagFormat::Plain, {}},
    {0x4746, "Rating", ExifTagFormat::Plain, {}},
    {0x828D, "CFARepeatPatternDim", ExifTagFormat::Plain, {}},
    {0x828E, "CFAPattern", ExifTagFormat::Plain, {}},
    {0x828F, "BatteryLevel", ExifTagFormat::Plain, {}},
    {0x8298, "Copyright", ExifTagFormat::Plain, {}},
    {0x829A, "ExposureTime", ExifTagFormat::Plain, {}},
    {0x829D, "FNumber", ExifTagFormat::Plain, {}},
    {0x83BB, "IPTC/NAA", ExifTagFormat::Plain, {}},
    {0x8769, "ExifOffset", ExifTagFormat::Plain, {}},
    {0x8773, "InterColorProfile", ExifTagFormat::Plain, {}},
    {0x8822, "ExposureProgram", ExifTagFormat::Named, kExposureProgramNames},
    {0x8824, "SpectralSensitivity", ExifTagFormat::Plain, {}},
    {0x8825, "GPSInfo", ExifTagFormat::GpsPointer, {}},
    {0x8827, "ISOSpeedRatings", ExifTagFormat::Plain, {}},
    {0x8828, "OECF", ExifTagFormat::Plain, {}},
    {0x8829, "Interlace", ExifTagFormat::Plain, {}},
    {0x882A, "TimeZoneOffset", ExifTagFormat::Plain, {}},
    {0x882B, "SelfTimerMode", ExifTagFormat::Plain, {}},
    {0x8830, "SensitivityType", ExifTagFormat::Named, kSensitivityTypeNames},
    {0x8832, "RecommendedExposureIndex", ExifTagFormat::Plain, {}},
    {0x8833, "ISOSpeed", ExifTagFormat::Plain, {}},
    {0x9000, "ExifVersion", ExifTagFormat::Text, {}},
    {0x9003, "DateTimeOriginal", ExifTagFormat::Plain, {}},
    {0x9004, "DateTimeDigitized", ExifTagFormat::Plain, {}},
    {0x9010, "OffsetTime", ExifTagFormat::Plain, {}},
    {0x9011, "OffsetTimeOriginal", ExifTagFormat::Plain, {}},
    {0x9012, "OffsetTimeDigitized", ExifTagFormat::Plain, {}},
    {0x9101, "ComponentsConfiguration", ExifTagFormat::Named, kComponentsConfigurationNames},
    {0x9102, "CompressedBitsPerPixel", ExifTagFormat::Plain, {}},
    {0x9201, "ShutterSpeedValue", ExifTagFormat::Plain, {}},
    {0x9202, "ApertureValue", ExifTagFormat::Plain, {}},
    {0x9203, "BrightnessValue", ExifTagFormat::Plain, {}},
    {0x9204, "ExposureBiasValue", ExifTagFormat::Plain, {}},
    {0x9205, "MaxApertureValue", ExifTagFormat::Plain, {}},
    {0x9206, "SubjectDistance", ExifTagFormat::Plain, {}},
    {0x9207, "MeteringMode", ExifTagFormat::Named, kMeteringModeNames},
    {0x9208, "LightSource", ExifTagFormat::Named, kLightSourceNames},
    {0x9209, "Flash", ExifTagFormat::Named, kFlashNames},
    {0x920A, "FocalLength", ExifTagFormat::Plain, {}},
    {0x920B, "FlashEnergy", ExifTagFormat::Plain, {}},
    {0x920C, "SpatialFrequencyResponse", ExifTagFormat::Plain, {}},
    {0x920D, "Noise", ExifTagFormat::Plain, {}},
    {0x9211, "ImageNumber", ExifTagFormat::Plain, {}},
    {0x9212, "SecurityClassification", ExifTagFormat::Plain, {}},
    {0x9213, "ImageHistory", ExifTagFormat::Plain, {}},
    {0x9214, "SubjectArea", ExifTagFormat::Plain, {}},
    {0x9215, "ExposureIndex", ExifTagFormat::Plain, {}},
    {0x9216, "TIFF/EPStandardID", ExifTagFormat::Plain, {}},
    {0x927C, "MakerNote", ExifTagFormat::Plain, {}},
    {0x9286, "UserComment", ExifTagFormat::UserComment, {}},
    {0x9290, "SubSecTime", ExifTagFormat::Plain, {}},
    {0x9291, "SubSecTimeOriginal", ExifTagFormat::Plain, {}},
    {0x9292, "SubSecTimeDigitized", ExifTagFormat::Plain, {}},
    {0x9C9B, "XPTitle", ExifTagFormat::Plain, {}},
    {0x9C9C, "XPComment", ExifTagFormat::Plain, {}},
    {0x9C9D, "XPAuthor", ExifTagFormat::Text, {}},
    {0x9C9E, "XPKeywords", ExifTagFormat::Plain, {}},
    {0x9C9F, "XPSubject", ExifTagFormat::Plain, {}},
    {0xA000, "FlashPixVersion", ExifTagFormat::Text, {}},
    {0xA001, "ColorSpace", ExifTagFormat::Named, kColorSpaceNames},
    {0xA002, "ExifImageWidth", ExifTagFormat::Plain, {}},
    {0xA003, "ExifImageLength", ExifTagFormat::Plain, {}},
    {0xA004, "RelatedSoundFile", ExifTagFormat::Plain, {}},
    {0xA005, "InteroperabilityOffset", ExifTagFormat::InteroperabilityPointer, {}},
    {0xA20B, "FlashEnergy", ExifTagFormat::Plain, {}},
    {0xA20C, "SpatialFrequencyResponse", ExifTagFormat::Plain, {}},
    {0xA20E, "FocalPlaneXResolution", ExifTagFormat::Plain, {}},
    {0xA20F, "FocalPlaneYResolution", ExifTagFormat::Plain, {}},
    {0xA210, "FocalPlaneResolutionUnit", ExifTagFormat::Plain, {}},
    {0xA214, "SubjectLocation", ExifTagFormat::Plain, {}},
    {0xA215, "ExposureIndex", ExifTagFormat::Plain, {}},
    {0xA217, "SensingMethod", ExifTagFormat::Named, kSensingMethodNames},
    {0xA300, "FileSource", ExifTagFormat::Named, kFileSourceNames},
    {0xA301, "SceneType", ExifTagFormat::Named, kSceneTypeNames},
    {0xA302, "CVAPattern", ExifTagFormat::Plain, {}},
    {0xA401, "CustomRendered", ExifTagFormat::Named, kCustomRenderedNames},
    {0xA402, "ExposureMode", ExifTagFormat::Named, kExposureModeNames},
    {0xA403, "WhiteBalance", ExifTagFormat::Named, kWhiteBalanceNames},
    {0xA404, "DigitalZoomRatio", ExifTagFormat::Plain, {}},
    {0xA405, "FocalLengthIn35mmFilm", ExifTagFormat::Plain, {}},
    {0xA406, "SceneCaptureType", ExifTagFormat::Named, kSceneCaptureTypeNames},
    {0xA407, "GainControl", ExifTagFormat::Named, kGainControlNames},
    {0xA408, "Contrast", ExifTagFormat::Named, kContrastNames},
    {0xA409, "Saturation", ExifTagFormat::Named, kSaturationNames},
    {0xA40A, "Sharpness", ExifTagFormat::Named, kSharpnessNames},
    {0xA40B, "DeviceSettingDescription", ExifTagFormat::Plain, {}},
    {0xA40C, "SubjectDistanceRange", ExifTagFormat::Plain, {}},
    {0xA420, "ImageUniqueID", ExifTagFormat::Plain, {}},
    {0xA430, "CameraOwnerName", ExifTagFormat::Plain, {}},
    {0xA431, "BodySerialNumber", ExifTagFormat::Plain, {}},
    {0xA432, "LensSpecification", ExifTagFormat::Plain, {}},
    {0xA433, "LensMake", ExifTagFormat::Plain, {}},
    {0xA434, "LensModel", ExifTagFormat::Plain, {}},
    {0xA435, "LensSerialNumber", ExifTagFormat::Plain, {}},
    {0xA500, "Gamma", ExifTagFormat::Plain, {}},
    {0xC4A5, "PrintIM", ExifTagFormat::Plain, {}},
    {0xC61A, "BlackLevel", ExifTagFormat::Plain, {}},
    {0xEA1C, "Padding", ExifTagFormat::Plain, {}},
    {0xEA1D, "OffsetSchema", ExifTagFormat::Plain, {}},
    {0xFDE8, "OwnerName", ExifTagFormat::Plain, {}},
    {0xFDE9, "SerialNumber", ExifTagFormat::Plain, {}},
};

// Tags 0x0000 to 0x001E with every number in that range present and all Plain, so find on this
// table returns nullptr only for a tag above 0x001E.
constexpr ExifTagInfo kGpsTags[] = {
    {0x0000, "GPSVersionID", ExifTagFormat::Plain, {}},       {0x0001, "GPSLatitudeRef", ExifTagFormat::Plain, {}},
    {0x0002, "GPSLatitude", ExifTagFormat::Plain, {}},        {0x0003, "GPSLongitudeRef", ExifTagFormat::Plain, {}},
    {0x0004, "GPSLongitude", ExifTagFormat::Plain, {}},       {0x0005, "GPSAltitudeRef", ExifTagFormat::Plain, {}},
    {0x0006, "GPSAltitude", ExifTagFormat::Plain, {}},        {0x0007, "GPSTimeStamp", ExifTagFormat::Plain, {}},
    {0x0008, "GPSSatellites", ExifTagFormat::Plain, {}},      {0x0009, "GPSStatus", ExifTagFormat::Plain, {}},
    {0x000A, "GPSMeasureMode", ExifTagFormat::Plain, {}},     {0x000B, "GPSDOP", ExifTagFormat::Plain, {}},
    {0x000C, "GPSSpeedRef", ExifTagFormat::Plain, {}},        {0x000D, "GPSSpeed", ExifTagFormat::Plain, {}},
    {0x000E, "GPSTrackRef", ExifTagFormat::Plain, {}},        {0x000F, "GPSTrack", ExifTagFormat::Plain, {}},
    {0x0010, "GPSImgDirectionRef", ExifTagFormat::Plain, {}}, {0x0011, "GPSImgDirection", ExifTagFormat::Plain, {}},
    {0x0012, "GPSMapDatum", ExifTagFormat::Plain, {}},        {0x0013, "GPSDestLatitudeRef", ExifTagFormat::Plain, {}},
    {0x0014, "GPSDestLatitude", ExifTagFormat::Plain, {}},    {0x0015, "GPSDestLongitudeRef", ExifTagFormat::Plain, {}},
    {0x0016, "GPSDestLongitude", ExifTagFormat::Plain, {}},   {0x0017, "GPSDestBearingRef", ExifTagFormat::Plain, {}},
    {0x0018, "GPSDestBearing", ExifTagFormat::Plain, {}},     {0x0019, "GPSDestDistanceRef", ExifTagFormat::Plain, {}},
    {0x001A, "GPSDestDistance", ExifTagFormat::Plain, {}},    {0x001B, "GPSProcessingMethod", ExifTagFormat::Plain, {}},
    {0x001C, "GPSAreaInformation", ExifTagFormat::Plain, {}}, {0x001D, "GPSDate", ExifTagFormat::Plain, {}},
    {0x001E, "GPSDifferential", ExifTagFormat::Plain, {}},
};

// Five rows with a gap between 0x0002 and 0x1000, so find returns nullptr for a tag such as
// 0x0003.
constexpr ExifTagInfo kInteroperabilityTags[] = {
    {0x0001, "InteroperabilityIndex", ExifTagFormat::Plain, {}},
    {0x0002, "InteroperabilityVersion", ExifTagFormat::Plain, {}},
    {0x1000, "RelatedImageFileFormat", ExifTagFormat::Plain, {}},
    {0x1001, "RelatedImageWidth", ExifTagFormat::Plain, {}},
    {0x1002, "RelatedImageLength", ExifTagFormat::Plain, {}},
};

// constexpr so it can run inside static_assert. std::is_sorted with a strict less-than lets equal
// neighbouring tags pass, so a repeated tag would not fail the check, and find would then return
// the first of the repeated rows.
constexpr bool sortedByTag(std::span<const ExifTagInfo> table)
{
    return std::is_sorted(table.begin(), table.end(),
                          [](const ExifTagInfo &a, const ExifTagInfo &b) { return a.tag < b.tag; });
}

// Checked at compile time, so a row added out of order to any of the three tables fails the build
// instead of making find miss tags at run time.
static_assert(sortedByTag(kMainTags) && sortedByTag(kGpsTags) && sortedByTag(kInteroperabilityTags),
              "tag tables are searched by bisection");

// Each case turns the whole array into a span whose size is taken from the array, so adding rows
// needs no change here.
std::span<const ExifTagInfo> tableFor(ExifTagTable table)
{
    switch (table) {
    case ExifTagTable::Main:
        return kMainTags;
    case ExifTagTable::Gps:
        return kGpsTags;
    case ExifTagTable::Interoperability:
        return kInteroperabilityTags;
    }
    // Reached only for a value outside the three enumerators; the empty span makes find return
    // nullptr.
    return {};
}

} // namespace

const ExifTagInfo *ExifTagNames::find(ExifTagTable table, quint16 tag)
{
    const std::span<const ExifTagInfo> tags = tableFor(table);
    // lower_bound returns the first row whose tag is not less than the wanted one: for 0x0112 in
    // the main table that is the Orientation row, and for 0x0104 it is the row for 0x0106.
    const auto it = std::lower_bound(tags.begin(), tags.end(), tag,
                                     [](const ExifTagInfo &info, quint16 wanted) { return info.tag < wanted; });
    // The end of the table, or a row with a larger tag, means the tag is unknown: 0x0104 lands on
    // 0x0106, the tags differ, and the result is nullptr.
    if (it == tags.end() || it->tag != tag)
        return nullptr;
    // The pointer refers to a row of a namespace-scope constexpr array, so it stays valid for the
    // whole run and the caller must not free it.
    return &*it;
}

const char *ExifTagNames::valueName(const ExifTagInfo &info, qint64 value)
{
    // Linear scan in table order, the first match winning. Orientation with value 6 gives "Rotated
    // 90 CW" and with value 9 gives nullptr; a tag whose row has an empty list skips the loop and
    // also gets nullptr.
    for (const ExifValueName &entry : info.valueNames) {
        if (entry.value == value)
            return entry.name;
    }
    // No entry matched, or the tag has no value names; the caller decides what to show instead.
    return nullptr;
}
