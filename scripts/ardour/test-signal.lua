ardour {
	["type"]    = "dsp",
	name        = "Lunavire Check Signal",
	category    = "Utility",
	license     = "MIT",
	author      = "Quorel",
	description = [[Test signal for scripts/ardour-check.sh: a 30 Hz - 20 kHz log sweep over 4 s plus fixed-seed white noise, so every run renders the same input.]]
}

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2 } }
end

local rate = 48000
local pos = 0
local seed = { 1, 2 }

function dsp_init (r)
	rate = r
end

function dsp_run (ins, outs, n_samples)
	local f0, f1, dur = 30, 20000, 4 * rate
	local k = math.log (f1 / f0)
	for c = 1, 2 do
		local o = outs[c]:array ()
		local s = seed[c]
		-- Right channel quieter so a channel swap would show in the renders.
		local gain = (c == 1) and 0.3 or 0.24
		for i = 1, n_samples do
			local t = (pos + i - 1) / rate
			local phase = 2 * math.pi * f0 * dur / rate / k * (math.exp (k * t * rate / dur) - 1)
			-- Integer LCG: identical on every machine, unlike math.random.
			s = (s * 1103515245 + 12345) & 0x7fffffff
			o[i] = gain * math.sin (phase) + 0.05 * (s / 0x3fffffff - 1)
		end
		seed[c] = s
	end
	pos = pos + n_samples
end
