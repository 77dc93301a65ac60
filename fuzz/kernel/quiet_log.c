/* The module code's console lines are not wanted while fuzzing. */
#include "common/brsec_plain.h"

void brsec_log(const char *fmt, ...)
{
	(void)fmt;
}
