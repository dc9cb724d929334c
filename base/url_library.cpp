// Boost.URL's own sources, compiled once into the core: the program then needs no Boost
// library at run time, which keeps the macOS bundle self-contained.
#include <boost/url/src.hpp>
