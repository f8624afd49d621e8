// The whole KLV2 component library.
#pragma once

#include "klv2/archive.h"
#include "klv2/compress.h"
#include "klv2/containers.h"
#include "klv2/core.h"
#include "klv2/element.h"
#include "klv2/facets.h"
#include "klv2/files.h"
#include "klv2/streams.h"
#include "klv2/strings.h"
#include "klv2/system.h"
