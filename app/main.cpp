/*
 * Process entry; arguments and exit status pass through AppDelegate::main unchanged.
 */
#include "app/AppDelegate.h"

int main(int argc, char** argv) {
  return velnor::AppDelegate::main(argc, argv);
}
