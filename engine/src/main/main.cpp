#include "engine/src/main/entry.hpp"

int main(int argc, char** argv) { return tandor::engine::run_engine_main(argc, argv); }
