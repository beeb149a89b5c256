// A stand-in for the game executable: it does nothing; its file version is what counts.
int main() { return 0; }
