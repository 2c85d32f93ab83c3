-- Loaded into mpv by bench/bench.py: writes mpv's own view of a play to the
-- file named by --script-opts=mpv_probe-out=PATH as key=value lines: the time
-- from the start of the file to the first playback restart (its first frame),
-- its frame drop counters, and with mpv_probe-seek=yes the time of a seek to
-- the middle and back, each until playback has restarted at the target.
local options = { out = "", seek = "no" }
require("mp.options").read_options(options, "mpv_probe")

local values = {}
local started = nil
local first_done = false
local phase = nil
local phase_start = nil

local function write()
    if options.out == "" then
        return
    end
    local f = io.open(options.out, "w")
    if f == nil then
        return
    end
    for k, v in pairs(values) do
        f:write(k .. "=" .. tostring(v) .. "\n")
    end
    f:close()
end

for _, name in ipairs({ "frame-drop-count", "decoder-frame-drop-count", "vo-delayed-frame-count" }) do
    mp.observe_property(name, "number", function(_, v)
        if v ~= nil then
            values[name:gsub("-", "_")] = v
        end
    end)
end

mp.register_event("start-file", function()
    started = mp.get_time()
end)

local function seek_to(target, next_phase)
    phase = next_phase
    phase_start = mp.get_time()
    mp.commandv("seek", tostring(target), "absolute+exact")
end

mp.register_event("playback-restart", function()
    local now = mp.get_time()
    if not first_done then
        first_done = true
        if started ~= nil then
            values.first_frame_ms = (now - started) * 1000
        end
        if options.seek == "yes" then
            mp.add_timeout(2, function()
                local length = mp.get_property_number("duration", 0)
                values.seek_target_ms = length / 2 * 1000
                seek_to(length / 2, "middle")
            end)
        end
        return
    end
    if phase == "middle" then
        values.seek_middle_ms = (now - phase_start) * 1000
        values.seek_landed_ms = (mp.get_property_number("time-pos", -1)) * 1000
        seek_to(0, "back")
    elseif phase == "back" then
        values.seek_back_ms = (now - phase_start) * 1000
        phase = nil
        write()
        mp.command("quit")
    end
end)

mp.register_event("end-file", write)
mp.register_event("shutdown", write)
