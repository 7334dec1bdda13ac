#pragma once

#include <string>
#include <vector>

#include "agent_config.h"
#include "camera_choice.h"

// The user's remembered choices as both systems' agents use them: read from
// the configuration file, where a bad line is told and ignored.
AgentConfig loadAgentConfig();

// --remember: keeps `camera` as the one a bare start takes first. Returns
// the exit status.
int rememberCamera(const CameraEntry& camera);

// --forget. Returns the exit status.
int forgetCamera();

// What --list prints: the cameras in bare-start order, the remembered one
// marked, and a word on it when it is not connected.
std::string listCameraEntries(std::vector<CameraEntry> cameras, const AgentConfig& config);
