// The general tools unit of the shared library, split into files by theme behind this header.
#pragma once
#include "tools/QELTools_Versions.h"
#include "tools/QELTools_Crc.h"
#include "tools/QELTools_RWReg.h"
#include "tools/QELTools_Folders.h"
#include "tools/QELTools_Locate.h"
#include "tools/QELTools_Mask.h"
#include "tools/QELTools_Url.h"
#include "tools/ShellLink.h"
