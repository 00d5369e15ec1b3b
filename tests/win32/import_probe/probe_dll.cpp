// Exports one unmangled C function that returns the fixed value 7.
extern "C" __declspec(dllexport) int ProbeValue() { return 7; }
