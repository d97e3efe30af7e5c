package com.nimbra.orbek.corvane;

/** The benchmark's application: returns at once, so that a run times the launch alone. */
public final class MainKt {
    private MainKt() {}

    public static void main(StartupParameters parameters) {}
}
