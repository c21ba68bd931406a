// Pictures of the main window for the demo and the documentation, asked for through the
// environment when the program starts with its window:
//
//   QVUPDATE_SCREENSHOT=<file.png>           shows the window, saves a picture of it, and ends
//   QVUPDATE_SCREENSHOT_CHECK=1              presses "Check" first; the picture shows the end
//                                            of that run (the one-second wait is skipped)
//   QVUPDATE_SCREENSHOT_DOWNLOAD=<file.png>  with the above: also a picture during the first
//                                            download, once its progress line shows a time left
//
// Nobody is there to close a message box, so in this mode boxes go to standard error. The
// program's exit code is 0 when every picture was saved, else 1.
#pragma once

class TForm1;

// Arranges the pictures that the environment asks for; does nothing when it asks for none.
// Call after the window is shown, before the event loop runs.
void ArrangeWindowPictures(TForm1& form);
