// The camera list: one row per stored camera, rebuilt as a whole from the store.
#include "app/camera_list.h"

#include <glib/gi18n.h>

#include <algorithm>
#include <format>
#include <optional>
#include <string>

#include "app/camera_page.h"
#include "app/names.h"
#include "app/widgets.h"

namespace tessivo::app {

namespace {

// Shows the stored cameras as list rows and keeps row_ids beside them, where entry i is the id of
// the camera in row i. refresh_camera_list writes both from the store in one pass.
// on_camera_row_activated goes from row index to id and opens that page, and select_camera_row
// goes from id back to index to move the highlight. The rows themselves carry no id, so a change
// to the rows must change row_ids in the same order.
GtkWidget* build_camera_row(const Camera& camera)
{
    GtkWidget* row = make_plain_row(camera.name, std::format("{}:{}", camera.host, camera.onvif_port));
    // GTK emits "row-activated" only for activatable rows; without this a click would not reach
    // on_camera_row_activated.
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), TRUE);

    GtkWidget* icon = gtk_image_new_from_icon_name(
        camera.discovered ? "network-wireless-symbolic" : "camera-web-symbolic");
    adw_action_row_add_prefix(ADW_ACTION_ROW(row), icon);

    GtkWidget* badge = gtk_label_new(camera.discovered ? _("rilevata") : _("manuale"));
    gtk_widget_add_css_class(badge, "dimmed");
    gtk_widget_add_css_class(badge, "caption");
    gtk_widget_set_valign(badge, GTK_ALIGN_CENTER);
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), badge);
    return row;
}

} // namespace

CameraListSide build_camera_list_side()
{
    CameraListSide side;
    side.camera_list = Ref<GtkListBox>::take(GTK_LIST_BOX(gtk_list_box_new()));
    GtkWidget* list = GTK_WIDGET(side.camera_list.get());
    gtk_widget_set_name(list, widget::camera_list);
    gtk_widget_add_css_class(list, "navigation-sidebar");
    gtk_list_box_set_selection_mode(side.camera_list.get(), GTK_SELECTION_SINGLE);

    // A plain pointer is enough here and for the empty page: the stack becomes their parent and
    // owns them.
    GtkWidget* scrolled = gtk_scrolled_window_new();
    gtk_widget_set_vexpand(scrolled, TRUE);
    // With sideways scrolling off, the list's own width sets the minimum width; only extra height
    // gets a scrollbar.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), list);

    GtkWidget* empty = adw_status_page_new();
    gtk_widget_set_name(empty, widget::empty_list_page);
    adw_status_page_set_icon_name(ADW_STATUS_PAGE(empty), "camera-web-symbolic");
    adw_status_page_set_title(ADW_STATUS_PAGE(empty), _("Nessuna camera"));
    adw_status_page_set_description(ADW_STATUS_PAGE(empty),
        _("Aggiungi una camera ONVIF o avvia la ricerca sulla rete."));
    side.empty_add_button = Ref<GtkButton>::take(GTK_BUTTON(gtk_button_new_with_label(_("Aggiungi camera"))));
    GtkWidget* add = GTK_WIDGET(side.empty_add_button.get());
    gtk_widget_set_name(add, widget::empty_add_button);
    gtk_widget_set_halign(add, GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(add, "pill");
    gtk_widget_add_css_class(add, "suggested-action");
    adw_status_page_set_child(ADW_STATUS_PAGE(empty), add);

    side.list_stack = Ref<GtkStack>::take(GTK_STACK(gtk_stack_new()));
    gtk_widget_set_name(GTK_WIDGET(side.list_stack.get()), widget::list_stack);
    gtk_stack_add_named(side.list_stack.get(), empty, list_page::empty);
    gtk_stack_add_named(side.list_stack.get(), scrolled, list_page::list);
    // A stack can show only a child it already has, so this follows both add calls.
    gtk_stack_set_visible_child_name(side.list_stack.get(), list_page::empty);
    return side;
}

GtkWidget* build_empty_detail_page()
{
    GtkWidget* page = adw_status_page_new();
    gtk_widget_set_name(page, widget::empty_detail_page);
    adw_status_page_set_icon_name(ADW_STATUS_PAGE(page), "video-display-symbolic");
    adw_status_page_set_title(ADW_STATUS_PAGE(page), _("Nessuna camera selezionata"));
    adw_status_page_set_description(ADW_STATUS_PAGE(page),
        _("Seleziona una camera dall'elenco per vederne il dettaglio."));
    return page;
}

// Refills from scratch instead of comparing. The rows are new widgets, so the old selection is
// lost and the shown camera has to be marked again with select_camera_row.
void refresh_camera_list(AppState& state)
{
    GtkWidget* list = GTK_WIDGET(state.camera_list.get());
    // Asks for the first child anew each time, because a removed row can't lead to its sibling.
    while (GtkWidget* child = gtk_widget_get_first_child(list))
        gtk_list_box_remove(state.camera_list.get(), child);

    state.row_ids.write()->clear();

    // Held to the end of the function: the loop uses references into the store and the choice of
    // page reads it again.
    auto store = state.store.read();
    for (const Camera& camera : store->cameras) {
        gtk_list_box_append(state.camera_list.get(), build_camera_row(camera));
        state.row_ids.write()->push_back(camera.id);
    }
    gtk_stack_set_visible_child_name(state.list_stack.get(),
        store->cameras.empty() ? list_page::empty : list_page::list);
}

// Copies the id out of the read access first; show_camera reads row_ids again through
// select_camera_row.
void on_camera_row_activated(const AppStateRef& state, GtkListBoxRow* row)
{
    int index = gtk_list_box_row_get_index(row);
    std::optional<std::string> id = state->row_ids.with_read([&](const auto& ids) -> std::optional<std::string> {
        // GTK gives -1 for a row that is in no list. With three ids, indexes 0 to 2 pass and 3
        // opens nothing.
        if (index < 0 || static_cast<std::size_t>(index) >= ids.size())
            return std::nullopt;
        return ids[static_cast<std::size_t>(index)];
    });
    if (id)
        show_camera(state, *id, false);
}

// Selecting from code does not emit "row-activated", so show_camera can call this without being
// started again.
void select_camera_row(AppState& state, const std::optional<std::string>& id)
{
    std::optional<int> index = state.row_ids.with_read([&](const auto& ids) -> std::optional<int> {
        if (!id)
            return std::nullopt;
        auto found = std::ranges::find(ids, *id);
        if (found == ids.end())
            return std::nullopt;
        return static_cast<int>(found - ids.begin());
    });
    // An unknown id, no id and an index without a row all end as null, which clears the selection.
    GtkListBoxRow* row = index ? gtk_list_box_get_row_at_index(state.camera_list.get(), *index) : nullptr;
    if (row)
        gtk_list_box_select_row(state.camera_list.get(), row);
    else
        gtk_list_box_unselect_all(state.camera_list.get());
}

} // namespace tessivo::app
