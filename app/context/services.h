#pragma once
// The services the views read and drive. The root owns them; the frame and
// the pages hold this bundle of references.
namespace kestrel {

class AccountHistory;
class AdminCalls;
class AdminSession;
class Catalog;
class Clock;
class DownloadHistory;
class DownloadQueue;
class Plans;
class Session;
class SiteTexts;
class Tickets;
class Updater;

struct Services {
    Clock& clock;
    Session& session;
    AdminSession& admin;
    AdminCalls& adminCalls;  // the same session, for features other than the console
    Catalog& catalog;
    SiteTexts& texts;
    Plans& plans;
    AccountHistory& accountHistory;
    Tickets& tickets;
    DownloadHistory& downloadHistory;
    DownloadQueue& downloads;
    Updater& updater;
};

}  // namespace kestrel
