/*
 * Constructs, defaults and validates the outlier filter's settings, logging one line on
 * construction and one on destruction. check rejects a negative FilterMode or OutlierMode, a
 * FilterRadius of zero or less, and an Outlier_K below 0.1.
 */
#include "Postprocess/FilterPreset.h"

#include "Utility/Log.h"

namespace ZendralAlgorithm {

FilterPreset::FilterPreset()
{
    ZLOG_INFO("Create FilterPreset Object");
    // The values reset sets match the in-class defaults, so a fresh preset already passes check.
    reset();
}

FilterPreset::~FilterPreset()
{
    ZLOG_INFO("Destroy FilterPreset Object");
}

void FilterPreset::reset()
{
    FilterMode = 0;
    FilterRadius = 1;
    Outlier_K = 1.0f;
    OutlierMode = 0;
}

bool FilterPreset::check() const
{
    if (FilterMode < 0) {
        ZLOG_ERROR("invalid FilterMode in FilterPreset");
        return false;
    }
    if (FilterRadius <= 0) {
        ZLOG_ERROR("invalid FilterRadius in FilterPreset");
        return false;
    }
    if (Outlier_K < 0.1f) {
        ZLOG_ERROR("invalid Outlier_K in FilterPreset");
        return false;
    }
    if (OutlierMode < 0) {
        ZLOG_ERROR("invalid OutlierMode in FilterPreset");
        return false;
    }
    return true;
}

}  // namespace ZendralAlgorithm
