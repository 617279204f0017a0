#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gdcmDataSet.h>
#include <gdcmTag.h>

#include "Utility/Vector3.h"

// The header values the loader reads from a DICOM data set. The parsers work on the
// value's bytes, so they are tested without a file.
namespace ZendralAlgorithm::dicom {

const gdcm::Tag TagRows(0x0028, 0x0010);
const gdcm::Tag TagColumns(0x0028, 0x0011);
const gdcm::Tag TagBitsAllocated(0x0028, 0x0100);
const gdcm::Tag TagSliceThickness(0x0018, 0x0050);
const gdcm::Tag TagPixelSpacing(0x0028, 0x0030);
const gdcm::Tag TagSliceLocation(0x0020, 0x1041);
const gdcm::Tag TagImagePosition(0x0020, 0x0032);
const gdcm::Tag TagImageOrientation(0x0020, 0x0037);
const gdcm::Tag TagModality(0x0008, 0x0060);

// Farther from the patient frame's origin than this (millimetres) is no place in a scanner.
constexpr double kMaxPatientDistance = 1.0e6;

// Up to count decimals separated by one character each (DICOM's backslash); leading
// blanks and a plus sign are skipped as strtod would, but the parse does not depend on
// the process locale. Stops at the first value that is not a number.
std::vector<double> parseDecimals(std::string_view value, std::size_t count);

// The first two bytes, little-endian; none when the value is shorter.
std::optional<std::uint16_t> parseUint16(std::string_view value);

// The value without leading and trailing blanks and NULs.
std::string trimText(std::string_view value);

// The element's bytes; none when it is missing or empty.
std::optional<std::string_view> valueOf(const gdcm::DataSet& dataSet, const gdcm::Tag& tag);

std::optional<std::uint16_t> readUint16(const gdcm::DataSet& dataSet, const gdcm::Tag& tag);
std::optional<double> readDecimal(const gdcm::DataSet& dataSet, const gdcm::Tag& tag);
std::string readText(const gdcm::DataSet& dataSet, const gdcm::Tag& tag);
// Pixel Spacing: the distance between rows, then between columns; one value serves both.
std::optional<std::array<double, 2>> readPixelSpacing(const gdcm::DataSet& dataSet);
// Image Position (Patient); none unless three values within kMaxPatientDistance.
std::optional<Vector3d> readPosition(const gdcm::DataSet& dataSet);
// Image Orientation (Patient); none unless six finite values.
std::optional<std::array<double, 6>> readOrientation(const gdcm::DataSet& dataSet);

}  // namespace ZendralAlgorithm::dicom
