/* A stand-in for the DPMS calls of libXext, preloaded into the saver by
 * bench_dark_cpu: no virtual X server (Xvfb, Xorg's dummy driver) powers
 * a monitor down, so this one answers for the server. It tells a server
 * with DPMS on, whose monitors are off while the file named by
 * TALVENNA_BENCH_DPMS_STATE begins with "off", and on otherwise. It makes
 * no X request. */
#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int MonitorsOff(void) {
  const char* path = getenv("TALVENNA_BENCH_DPMS_STATE");
  FILE* file = path ? fopen(path, "r") : NULL;
  char word[8] = "";
  if (file) {
    if (!fgets(word, sizeof word, file)) word[0] = '\0';
    fclose(file);
  }
  return strncmp(word, "off", 3) == 0;
}

Bool DPMSQueryExtension(Display* display, int* event_base, int* error_base) {
  (void)display;
  *event_base = 0;
  *error_base = 0;
  return True;
}

Bool DPMSCapable(Display* display) {
  (void)display;
  return True;
}

Status DPMSInfo(Display* display, CARD16* power_level, BOOL* state) {
  (void)display;
  *power_level = MonitorsOff() ? DPMSModeOff : DPMSModeOn;
  *state = True;
  return 1;
}
