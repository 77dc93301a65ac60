// The registration functions of the daemon's modules, slots 1 to 31.
#pragma once

#include "ucl_op.h"

void hub_moduleRegistrars(const UCL_MOD_REGISTRAR** list, int* count);
