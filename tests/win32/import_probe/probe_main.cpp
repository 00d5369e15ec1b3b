// Exits 0 only when the imported ProbeValue returns 7, otherwise 1.
extern "C" __declspec(dllimport) int ProbeValue();
int main() { return ProbeValue() == 7 ? 0 : 1; }
