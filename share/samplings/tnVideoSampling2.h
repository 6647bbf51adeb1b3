#pragma once

// Every video-sampling preset, its checks and the preset search.
#include "tnVideoSampling2Checks.h"
#include "tnVideoSampling2DNxHD.h"
#include "tnVideoSampling2DV.h"
#include "tnVideoSampling2FFV1.h"
#include "tnVideoSampling2H264.h"
#include "tnVideoSampling2J2K.h"
#include "tnVideoSampling2JFIF.h"
#include "tnVideoSampling2MPEG2.h"
#include "tnVideoSampling2ProRes.h"
#include "tnVideoSampling2Search.h"
#include "tnVideoSampling2YUV.h"
