// The program the layers' link check makes of one layer's library, linked whole: it does
// nothing, and it links only when the layer needs nothing from the layers above it.
int main() { return 0; }
