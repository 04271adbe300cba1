// Exports for the dynamic-library tests: a function to call and a counter
// whose value shows whether the library was really unloaded and loaded again.
extern "C" {

__attribute__((visibility("default"))) int VexTestAdd(int a, int b) { return a + b; }

static int counter = 0;
__attribute__((visibility("default"))) int VexTestNextCount() { return ++counter; }
}
