// What several parts of the page read and change while it runs, kept in one place so that each of them is named
// where it is shared. A value only one module uses stays in that module.
export const state = {
  // The avatar widget: it has reported `ready`; its text-to-speech provider and picture; voice mode is on.
  avatarReady: false,
  avatarTtsProvider: '',
  avatarThumbnail: '',
  widgetVoiceActive: false,
  isMuted: false,

  // The conversation: messages waiting for their turn, whether one is being answered, the turns so far.
  messageQueue: [],
  processing: false,
  conversationHistory: [],

  // Speech: sentences waiting to be spoken, and whether the widget was sent one it has not finished.
  speakQueue: [],
  currentlySpeaking: false,
  // The reply whose sentences the avatar speaks, { streaming, interrupted }, or null. An Interrupt marks it, so
  // that none of its later sentences, nor the fallback's utterance for it, is spoken.
  speakingReply: null,
  // The widget has reported `speakStart` and not yet `speakEnd`.
  widgetSpeaking: false,

  // The gateway. Set once it has refused the page's own cross-origin request while the host can stream for it:
  // from then on every reply streams through the host at once.
  gatewayRefusesPage: false,
  // An OpenClaw gateway keeps the conversation of its session itself and adds the turns it is sent to it, so it
  // is sent only the new user turn.
  gatewayKeepsSession: false,
  gatewaySessionCheck: 0,
};
