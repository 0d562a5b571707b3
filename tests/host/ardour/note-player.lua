ardour {
	["type"]    = "dsp",
	name        = "Host Test Note Player",
	category    = "Utility",
	license     = "MIT",
	author      = "theVorla host test",
	description = [[Sends fixed MIDI events at fixed transport times (in samples) while the transport rolls.]]
}

-- { transport sample, status, data 1[, data 2] }; filled in by the setup
-- script. A program change has one data byte.
local EVENTS = {
	--EVENTS--
}

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 }, }
end

-- The transport sample at the start of the next block, counted from the
-- first rolling block on: the session's transport sample read in later
-- blocks may already belong to another cycle.
local position = nil

function dsp_run (_, _, n_samples)
	local cnt = 1
	if not Session:transport_rolling () then
		position = nil
		return
	end
	-- Routes run ahead of the transport by the session's preroll.
	if position == nil then
		position = Session:transport_sample () + Session:worst_latency_preroll ()
	end
	local first = position
	position = position + n_samples
	for _, e in ipairs (EVENTS) do
		local offset = e[1] - first
		if offset >= 0 and offset < n_samples then
			midiout[cnt] = { time = offset + 1, data = e[4] and { e[2], e[3], e[4] } or { e[2], e[3] } }
			cnt = cnt + 1
		end
	end
end
