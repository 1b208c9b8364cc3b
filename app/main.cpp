// Entry point: filled in with the start-up sequence once the session and windows exist.
int main() { return 0; }
