// The process's peak resident memory so far (VmHWM), in MiB: read before and
// after a stage, what the stage itself took at its peak, whatever libraries
// the process had loaded before it.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static inline double peak_resident_mib(void) {
    FILE *status = fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    double kib = 0;
    while (fgets(line, sizeof line, status))
        if (strncmp(line, "VmHWM:", 6) == 0) kib = atof(line + 6);
    fclose(status);
    return kib / 1024.0;
}
