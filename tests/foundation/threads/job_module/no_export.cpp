// A job module for tests that lacks the export "update_kernel".

extern "C" __attribute__((visibility("default"))) int not_a_kernel() { return 0; }
