#pragma once

class AppServices;
class AuthProvider;
class Navigator;
class Notices;

// What every screen and dialog is given: the shared services, the one
// sign-in state, the screen stack and the notice bar. All outlive screens.
struct AppContext
{
    AppServices &services;
    AuthProvider &auth;
    Navigator &navigator;
    Notices &notices;
};
