// A second process with a window of the kit, for the tests that find and
// raise another process's window by its title. Usage: other_window <title>
#include <iostream>

#include "platform/webview.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: other_window <title>\n";
    return 2;
  }
  std::string error;
  auto window = platform::WebViewWindow::Create(false, &error);
  if (!window) {
    std::cerr << "no window: " << error << "\n";
    return 1;
  }
  window->SetTitle(argv[1]);
  window->SetHtml("<body style='background:#1040c0'>other</body>");
  std::cout << "ready" << std::endl;
  window->Run();
  return 0;
}
