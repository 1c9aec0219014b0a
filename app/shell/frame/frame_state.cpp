/*
 * Gives the views shorthand access to the services: text and category label lookups go to the
 * texts service, and the explore sources are bundled from three others.
 */
#include "shell/frame/frame_state.h"
#include "catalog/site_texts.h"

namespace kestrel {

FrameState::FrameState(Services services, QWidget* view, QObject* parent)
    : QObject(parent), services(services), m_view(view)
{}

ExploreSources FrameState::exploreSources() const
{
    return {services.catalog, services.session, services.downloadHistory};
}

QString FrameState::t(const QString& key) const
{
    return services.texts.t(key);
}

QString FrameState::categoryLabel(const QString& category) const
{
    return services.texts.categoryLabel(category);
}

}  // namespace kestrel
