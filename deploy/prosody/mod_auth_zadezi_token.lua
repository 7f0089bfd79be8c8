-- Token sign-in for Zevodederi hosts.
--
-- Offers the "X-ZADEZI-TOKEN" and "X-OAUTH2" SASL mechanisms. Both carry the same
-- payload: a zero byte, the bare JID, a zero byte, the token. A token is an HS256 JWT
-- issued by deploy/prosody/issue-token with the server's secret; it names one account
-- ("sub", the bare JID) and carries an expiry ("exp", Unix seconds).
--
-- Passwords are never accepted: this provider has no password backend, so PLAIN and
-- SCRAM are not offered at all.
--
-- Options (per host or global):
--   zadezi_token_secret_file  path of a file holding the HMAC secret (required)
--   zadezi_sasl_mechanisms    list of the mechanisms to offer (default: both)

local new_sasl = require "util.sasl".new;
local register_mechanism = require "util.sasl".registerMechanism;
local jwt = require "util.jwt";
local jid_split = require "util.jid".split;
local nodeprep = require "util.encodings".stringprep.nodeprep;
local nameprep = require "util.encodings".stringprep.nameprep;

local host = module.host;
local accounts = module:open_store("accounts");

local secret_file = module:get_option_string("zadezi_token_secret_file");
local offered = module:get_option_set("zadezi_sasl_mechanisms", { "X-ZADEZI-TOKEN", "X-OAUTH2" });

local function read_secret()
	if not secret_file then
		return nil, "zadezi_token_secret_file is not set";
	end
	local f, err = io.open(secret_file, "rb");
	if not f then
		return nil, err;
	end
	local secret = f:read("a");
	f:close();
	secret = secret and secret:gsub("%s+$", "");
	if not secret or #secret < 32 then
		return nil, "token secret is missing or shorter than 32 characters";
	end
	return secret;
end

local secret, secret_err = read_secret();
if not secret then
	module:log("error", "Token sign-in is disabled: %s", secret_err);
end

-- Checks |token| for the account |username|@host. Never logs the token itself.
local function check_token(username, token)
	if not secret then
		return false, "server has no token secret";
	end
	local ok, payload = jwt.verify(secret, token);
	if not ok or type(payload) ~= "table" then
		return false, "bad token";
	end
	if payload.sub ~= username .. "@" .. host then
		return false, "token issued for another account";
	end
	if type(payload.exp) ~= "number" or payload.exp <= os.time() then
		return false, "token expired";
	end
	if not accounts:get(username) then
		return false, "no such account";
	end
	return true;
end

-- The mechanism itself: one message, no challenge.
local function token_mechanism(self, message)
	if not message then
		return "failure", "malformed-request";
	end
	local authzid, bare_jid, token = message:match("^([^%z]*)%z([^%z]+)%z([^%z]+)$");
	if not bare_jid or authzid ~= "" then
		return "failure", "malformed-request";
	end
	local node, domain, resource = jid_split(bare_jid);
	node = node and nodeprep(node);
	domain = domain and nameprep(domain);
	if not node or resource or domain ~= self.realm then
		return "failure", "not-authorized", "Unknown account";
	end
	local ok, why = self.profile.zadezi_token(self, node, token);
	if not ok then
		module:log("info", "Token sign-in refused for %s: %s", node, why or "unknown reason");
		return "failure", "not-authorized", "Token refused";
	end
	self.username = node;
	return "success";
end

register_mechanism("X-ZADEZI-TOKEN", { "zadezi_token" }, token_mechanism);
register_mechanism("X-OAUTH2", { "zadezi_token" }, token_mechanism);

local provider = {};

function provider.test_password()
	return nil, "Password sign-in is not supported";
end

function provider.get_password()
	return nil, "Password sign-in is not supported";
end

function provider.set_password()
	return nil, "Password sign-in is not supported";
end

function provider.user_exists(username)
	return accounts:get(username) ~= nil;
end

-- prosodyctl adduser/register land here; the password is ignored on purpose.
function provider.create_user(username)
	return accounts:set(username, { created = os.time() });
end

function provider.delete_user(username)
	return accounts:set(username, nil);
end

function provider.users()
	return accounts:users();
end

function provider.get_sasl_handler()
	local mechanisms = {};
	for name in offered do
		mechanisms[name] = true;
	end
	local handler = new_sasl(host, {
		mechanisms = mechanisms;
		zadezi_token = function(_, username, token) return check_token(username, token); end;
	});
	-- Which mechanism a client asks for (never its payload), so tests can see that a
	-- client never falls back to another one.
	local select = handler.select;
	function handler:select(mechanism)
		module:log("info", "SASL mechanism requested: %s", tostring(mechanism):sub(1, 40));
		return select(self, mechanism);
	end
	return handler;
end

module:provides("auth", provider);
