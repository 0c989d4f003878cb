#include "platform/ProcessEntry.h"

int main(int argc, char** argv) { return tarvel::platform::programEntry(argc, argv); }
