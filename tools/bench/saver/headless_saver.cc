// talvenna-saver without its windowed modes: the program of app/main.cc
// with no saver or settings runner installed, so that neither the display
// nor the dialog library (nor GTK and WebKit) is linked. Built under the
// same file name in a folder of its own, so that it reads the same
// settings as the real program; bench_download_start compares the two.
#include "app/saver_app.h"

int main(int argc, char** argv) { return AfxWinMain(theApp, argc, argv); }
