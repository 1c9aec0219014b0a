#pragma once
// Labels show text as it is. Much of what they show comes from outside (the
// gateway's texts, ticket messages, names), and a label left to guess its
// format would read "<img src=…>" as markup and fetch a file or address.
namespace kestrel {

// Every label of the application is plain text from its first polish on,
// unless it carries the property richText = true. Installs once.
void installPlainTextLabels();

}  // namespace kestrel
