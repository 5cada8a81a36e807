// Placeholder; replaced by the real drawing program.
int main() { return 0; }
