// The templates of the desktop client interface, instantiated once for the whole program; the
// headers declare them `extern template`.

#include <orvy/command_interface.h>

namespace morl2_client {

template class core::CommandInterface<desktop::CommandSink>;
template class desktop_base::CommandInterface<desktop::CommandSink>;
template class gui_base::CommandInterface<desktop::CommandSink>;

} // namespace morl2_client
