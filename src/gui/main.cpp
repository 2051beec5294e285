// plexisync-gui: the mail client's window with the Plexisync add-in.
#include "gui/desktop_client.hpp"

int main(int argc, char** argv) { return gui::RunPlexisyncGui(argc, argv); }
