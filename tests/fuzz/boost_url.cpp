// Boost.URL's implementation, built with the fuzzing instrumentation like the code that calls it.
#include <boost/url/src.hpp>
