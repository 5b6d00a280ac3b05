// Names of the AI relay and voice-synthesis providers the service may quote in its errors.
// They are masked before display: users see "AI service" and "Voice synthesis service".

export const RELAY_PROVIDERS = ['OpenRouter', 'SiliconFlow'];
export const RELAY_HOSTS = ['openrouter.ai', 'siliconflow.cn'];
export const VOICE_PROVIDER = 'ElevenLabs';
export const VOICE_HOSTS = ['elevenlabs.io'];
export const RELAY_CREDENTIAL_VARIABLES = ['OPENROUTER_API_KEY', 'SILICONFLOW_API_KEY'];
export const VOICE_CREDENTIAL_VARIABLE = 'ELEVENLABS_API_KEY';

// Key prefixes of the two common AI-vendor credential forms.
export const KEY_PREFIXES = ['sk-', 'AIza'];

// Tokens of other services that are shorter than the long-data rule catches, each with the
// body its issuer writes after the prefix (so npm_config_cache or ghp_ alone stay as they are); a longer run is long data.
export const TOKEN_FORMS = [
  'xox[abposr]-[A-Za-z0-9-]{8,200}', // workspace app tokens (bot, user, app-level)
  'xapp-[A-Za-z0-9-]{8,200}',
  'gh[pousr]_[A-Za-z0-9]{16,200}', // code host personal and app tokens
  'github_pat_[A-Za-z0-9_]{16,200}',
  'glpat-[A-Za-z0-9_-]{16,200}',
  'npm_[A-Za-z0-9]{16,200}', // package registry tokens
  '[sr]k_(?:live|test)_[A-Za-z0-9]{24,200}', // payment secret and restricted keys
  'hf_[A-Za-z0-9]{34,200}', // model hub access tokens
  '(?:AKIA|ASIA)[A-Z0-9]{16}(?![A-Za-z0-9])', // cloud access key ids: always 20 characters
  'LTAI[A-Za-z0-9]{12,20}(?![A-Za-z0-9])', // another cloud's access key ids
  'AKID[A-Za-z0-9]{32}(?![A-Za-z0-9])', // and a third's secret ids
  'SG\\.[A-Za-z0-9_-]{22}\\.[A-Za-z0-9_-]{43}', // mail delivery API keys
  '[0-9]{8,10}:AA[A-Za-z0-9_-]{33}(?![A-Za-z0-9_-])', // chat bot tokens: the bot's number, a colon and its secret
  '[MNO][A-Za-z0-9_-]{23,27}\\.[A-Za-z0-9_-]{6}\\.[A-Za-z0-9_-]{27,40}', // chat app bot tokens
  'xoxe\\.xox[bp]-[A-Za-z0-9-]{8,200}', // workspace app refresh tokens
  'ya29\\.[A-Za-z0-9_-]{20,}', // short-lived cloud access tokens
  'key-[0-9a-f]{32}(?![A-Za-z0-9])', // mail service API keys
  '[0-9a-f]{32}-us[0-9]{1,2}(?![A-Za-z0-9])', // newsletter service API keys, with their data centre
  'shp(?:at|ca|pa|ss)_[A-Fa-f0-9]{32}', // shop platform access tokens
  'SK[0-9a-fA-F]{32}(?![A-Za-z0-9])', // messaging platform API keys
  'PMAK-[A-Fa-f0-9]{24}-[A-Fa-f0-9]{34}', // API platform keys
  'lin_api_[A-Za-z0-9]{32,64}', // issue tracker keys
  'dop_v1_[a-f0-9]{64}', // hosting tokens
];

export const SENSITIVE_CONTENT_CODES: Record<string, string> = {
  'InputImageSensitiveContentDetected.PrivacyInformation':
    'The reference image may contain a real person. Replace it or use an approved person asset.',
  'InputVideoSensitiveContentDetected.PrivacyInformation':
    'The reference video may contain a real person. Replace it or use an approved person asset.',
};

export function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}
