-- Answers the "zadezi:jingleinfo" query with the STUN and relay servers from the
-- configuration, so hosts never carry built-in endpoints.
--
-- Options:
--   zadezi_stun_servers   list of { host = "...", udp = 3478 }
--   zadezi_relay_servers  list of { host = "..." }
--   zadezi_relay_token    token that authorises use of the relays (may be empty)

local st = require "util.stanza";

local xmlns_jingleinfo = "zadezi:jingleinfo";

local stun_servers = module:get_option_array("zadezi_stun_servers", {});
local relay_servers = module:get_option_array("zadezi_relay_servers", {});
local relay_token = module:get_option_string("zadezi_relay_token", "");

local function answer(event)
	local origin, stanza = event.origin, event.stanza;
	local reply = st.reply(stanza):tag("query", { xmlns = xmlns_jingleinfo });
	if #stun_servers > 0 then
		reply:tag("stun");
		for _, server in ipairs(stun_servers) do
			reply:tag("server", { host = server.host, udp = tostring(server.udp) }):up();
		end
		reply:up();
	end
	if #relay_servers > 0 or relay_token ~= "" then
		reply:tag("relay");
		reply:text_tag("token", relay_token);
		for _, server in ipairs(relay_servers) do
			reply:tag("server", { host = server.host }):up();
		end
		reply:up();
	end
	origin.send(reply);
	return true;
end

-- Hosts send the query without "to" (their own server answers); accept the explicit
-- server address too.
module:hook("iq-get/self/" .. xmlns_jingleinfo .. ":query", answer);
module:hook("iq-get/host/" .. xmlns_jingleinfo .. ":query", answer);
