#include "app/run.hpp"

int main(int argc, char** argv) {
  return velqo::app::run(argc, argv);
}
