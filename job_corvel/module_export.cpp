// The job module's one export: the culling kernel.

#include "job_corvel/cull_kernel.h"

extern "C" __attribute__((visibility("default"))) void update_kernel(torven::KernelData* data) {
    torven::cull_records(data);
}
