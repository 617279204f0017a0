#pragma once

// The value types and host helpers that most subsystems share.
#include "Utility/FileSystem.h"
#include "Utility/Log.h"
#include "Utility/Spectrum.h"
#include "Utility/StringUtil.h"
#include "Utility/Vector2.h"
