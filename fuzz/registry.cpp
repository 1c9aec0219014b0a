/*
 * Pairs each fuzz target's name with its function in one table, so that a caller can run them all
 * in a loop or find one by name.
 */
#include "fuzz_targets.h"

namespace kestrel::fuzz {

std::span<const Target> targets()
{
    // Static, since the returned span only points at the array and would dangle otherwise. A new
    // target needs its declaration in the header and a row here.
    static const Target all[] = {
        {"request_head", fuzzRequestHead},
        {"byte_range", fuzzByteRange},
        {"json_body", fuzzJsonBody},
        {"screenshot", fuzzScreenshot},
        {"picture_intake", fuzzPictureIntake},
        {"payment_notify", fuzzPaymentNotify},
        {"signed_url", fuzzSignedUrl},
        {"catalog", fuzzCatalog},
        {"netdisk_manifest", fuzzNetdiskManifest},
        {"download_history", fuzzDownloadHistory},
        {"account_history", fuzzAccountHistory},
        {"order_answer", fuzzOrderAnswer},
        {"ticket_list", fuzzTicketList},
        {"update_answer", fuzzUpdateAnswer},
        {"text_overrides", fuzzTextOverrides},
        {"image_url", fuzzImageUrl},
        {"video_link", fuzzVideoLink},
        {"gateway_time", fuzzGatewayTime},
        {"content_range", fuzzContentRange},
    };
    return all;
}

}  // namespace kestrel::fuzz
