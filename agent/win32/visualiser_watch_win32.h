#pragma once

#include <string>
#include <vector>

// Whether a visualiser runs: Windows tells no one when a file is opened, but
// the agent can see the processes of this build's visualisers, which lie in
// its own folder.
class VisualiserWatch {
   public:
    // `programs`: the visualisers' names, without ".exe".
    explicit VisualiserWatch(std::vector<std::string> programs);

    bool anyRunning() const;

   private:
    std::vector<std::string> programs_;
    std::string folder_;  // the agent's own, in UTF-8
};
