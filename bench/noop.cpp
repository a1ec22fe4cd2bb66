// A program that does nothing, built and linked like tarn: the floor under
// the cost of starting tarn.

int main() { return 0; }
