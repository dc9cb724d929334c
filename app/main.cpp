#include "app/startup.hpp"

int main() { ambrel::run(); }
