// The camera page: the detail side of the devices page for one camera.
//
// A page shows the camera's name and address, the live picture with its
// status label, the controls (resolve, transport, profile, record, snapshot,
// Play, Stop), the stored details, the PTZ slot and the device metadata.
// Its handlers hold the page's cells and the application state strongly and
// its widgets weakly; a page that has gone leaves jobs running, whose
// continuations then update only the cells and skip the widgets.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "app/app_state.h"
#include "app/page_cells.h"
#include "cameras/camera.h"
#include "common/gobject_ptr.h"

namespace tessivo::app {

// Replaces the camera page shown by one for the camera `id`; with `autoplay`
// its stored stream starts playing (and TESSIVO_AUTORECORD records it).
void show_camera(const AppStateRef& state, const std::string& id, bool autoplay);

// The cells of a page that show_camera built (for the inspector and the tests).
const PageCells* page_cells(GtkWidget* page);

} // namespace tessivo::app
