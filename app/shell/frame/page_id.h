#pragma once
// The pages of the frame. The numbers are the page indexes the navigation,
// the banners and the texts speak of.
namespace kestrel {

enum class PageId : int {
    Home = 0,
    Explore = 1,
    Downloads = 2,
    Membership = 3,
    Account = 4,
    Help = 5,
    Admin = 6,
    Downloaded = 7,
};

// A page index from outside (a banner's target): unknown values are home.
inline PageId pageFromIndex(int index)
{
    return index >= 0 && index <= 7 ? static_cast<PageId>(index) : PageId::Home;
}

}  // namespace kestrel
